/*
 * Decides whether bytes hold a well-formed serialised table, and says in words what is wrong if
 * not. checkForm goes from header size to header lengths, to total size, to entry counts, and last
 * to the per-entry lengths, returning at the first fault. The order matters, since each step reads
 * only bytes that earlier steps proved to be there.
 */
#include "table/form.h"

namespace table {

namespace {

const char* const kArrayNames[6] = {"keytype", "keybuff", "keys", "valuetype", "valuesbuff", "values"};

// Sum of n per-entry lengths stored at p; -1 when one of them is negative.
std::int64_t sumLengths(const std::uint8_t* p, std::int64_t n) {
  // Callers must have shown that 4 * n bytes are readable at p. The 64-bit sum cannot overflow for
  // a form that passed the count checks.
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int32_t len = readInt32(p + 4 * i);
    if (len < 0) return -1;
    sum += len;
  }
  return sum;
}

}  // namespace

FormCheck checkForm(std::span<const std::uint8_t> form) {
  FormCheck c;
  if (form.size() < kHeaderSize) {
    c.fault = FormFault::ShortHeader;
    c.message = std::to_string(form.size()) + " bytes: shorter than the 24-byte table header";
    return c;
  }
  std::int64_t total = static_cast<std::int64_t>(kHeaderSize);
  for (std::size_t i = 0; i < 6; ++i) {
    c.lengths[i] = readInt32(form.data() + 4 * i);
    if (c.lengths[i] < 0) {
      c.fault = FormFault::NegativeLength;
      c.message = std::string("negative length ") + std::to_string(c.lengths[i]) + " of " + kArrayNames[i];
      return c;
    }
    total += c.lengths[i];
  }
  c.total = total;
  if (total > static_cast<std::int64_t>(form.size())) {
    c.fault = FormFault::Truncated;
    c.message = "header says " + std::to_string(total) + " bytes but only " + std::to_string(form.size()) + " remain";
    return c;
  }
  const std::int64_t n = c.lengths[0];
  if (c.lengths[3] != n || c.lengths[1] != 4 * n || c.lengths[4] != 4 * n) {
    c.fault = FormFault::Inconsistent;
    c.message = "array lengths disagree: " + std::to_string(c.lengths[0]) + " key tags, " +
                std::to_string(c.lengths[1]) + " key length bytes, " + std::to_string(c.lengths[3]) + " value tags, " +
                std::to_string(c.lengths[4]) + " value length bytes";
    return c;
  }
  // One entry with a 3-byte key and a 4-byte value has lengths 1, 4, 3, 1, 4, 4 and total 41, with
  // keybuff at offset 25 and valuesbuff at 33.
  const std::uint8_t* keybuff = form.data() + kHeaderSize + c.lengths[0];
  const std::uint8_t* valuesbuff = keybuff + c.lengths[1] + c.lengths[2] + c.lengths[3];
  const std::int64_t keySum = sumLengths(keybuff, n);
  // A header length is never negative here, so the -1 of sumLengths differs from it and lands in
  // this branch too.
  if (keySum != c.lengths[2]) {
    c.fault = FormFault::Inconsistent;
    c.message = keySum < 0 ? std::string("a key length is negative")
                           : "key lengths add up to " + std::to_string(keySum) + " but keys holds " +
                                 std::to_string(c.lengths[2]) + " bytes";
    return c;
  }
  const std::int64_t valueSum = sumLengths(valuesbuff, n);
  if (valueSum != c.lengths[5]) {
    c.fault = FormFault::Inconsistent;
    c.message = valueSum < 0 ? std::string("a value length is negative")
                             : "value lengths add up to " + std::to_string(valueSum) + " but values holds " +
                                   std::to_string(c.lengths[5]) + " bytes";
    return c;
  }
  return c;
}

}  // namespace table
