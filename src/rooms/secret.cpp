/*
 * Draws pass numbers from the kernel's random source and compares two of them without branching on
 * their bits.
 */
#include "rooms/secret.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace rooms {

std::int32_t randomPass() {
  std::uint32_t raw = 0;
  auto* out = reinterpret_cast<unsigned char*>(&raw);
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(out + got, sizeof raw - got, 0);
    if (n < 0) {
      // A signal can interrupt the wait before any byte arrives; the retry keeps what `got`
      // already counts.
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int32_t>(raw & 0x7fffffffu);
}

bool passEquals(std::int32_t a, std::int32_t b) noexcept {
  // No early exit: fold the difference of every bit into one word.
  volatile std::uint32_t diff = static_cast<std::uint32_t>(a) ^ static_cast<std::uint32_t>(b);
  std::uint32_t d = diff;
  // Differing bits are smeared down into bit 0: passes 5 and 13 give 8, then 10 after the shift by
  // 2 and 15 after the last, so bit 0 is set.
  d |= d >> 16;
  d |= d >> 8;
  d |= d >> 4;
  d |= d >> 2;
  d |= d >> 1;
  return (d & 1u) == 0;
}

}  // namespace rooms
