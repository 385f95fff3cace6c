// Chat in a LAN room: what a line may hold, how fast a player may talk, and
// lines that ride the relay's frames from one game's table to another's log.

#include "lan/chat.h"

#include "lan_fixture.h"

namespace lan_test {
namespace {

// Each case gives the input and the text that must come back, with nullopt standing for a refusal.
TEST(Chat, ALineIsCleanedOrRefused) {
  const std::string arabic = "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85";  // four letters, eight bytes
  // Fifty copies of a four-letter word make 200 characters but 400 bytes. The case using it passes
  // only if the limit counts characters, and the same text with one "x" added must be refused.
  std::string longest;
  for (int i = 0; i < 50; ++i) longest += arabic;  // 200 characters
  // Some literals below are split after a hex escape. The split matters where the next letter is
  // itself a hex digit: "\xaf" and "b" written together would be read as one longer escape.
  struct Case {
    const char* why;
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"plain text", "hello there", "hello there"},
      {"control characters go", "a\x01\tb\r\nc\x7f", "abc"},
      {"C1 controls and direction overrides go",
       "x\xc2\x85y\xe2\x80\xae"
       "z\xe2\x81\xa6!",
       "xyz!"},
      {"bytes that are not UTF-8 go",
       "ok\xff\xc3"
       "(",
       "ok("},
      {"an overlong form is no character",
       "a\xc0\xaf"
       "b",
       "ab"},
      {"spaces at the ends trimmed", "   hi  ", "hi"},
      {"right-to-left text kept as it is", arabic, arabic},
      {"200 characters of two bytes each fit", longest, longest},
      {"201 characters are refused", longest + "x", std::nullopt},
      {"an empty line is refused", " \x01 ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string why;
    EXPECT_EQ(lan::sanitizeChat(c.in, &why), c.out);
    // A refusal must also give its reason, since that is what the player can be shown.
    if (!c.out) {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(Chat, AFloodIsCutOffAndTheRateComesBack) {
  lan::ChatOutbox out;
  // The lines go out a tenth of a second apart from 1.0, so the whole burst falls within one
  // window.
  for (int i = 0; i < lan::kBurst; ++i) EXPECT_TRUE(out.say("line " + std::to_string(i), 1.0 + i * 0.1));
  std::string why;
  EXPECT_FALSE(out.say("one too many", 2.0, &why));
  EXPECT_EQ(why, "too many lines at once");
  // Only the first line, said at 1.0, has left the window by now; the second, from 1.1, is still
  // in it. One freed place is enough, and the line refused at 2.0 must not have used it up.
  EXPECT_TRUE(out.say("later", 1.0 + lan::kBurstSeconds + 0.01));
}

class ChatOverTheRelay : public ::testing::Test, public LanFixture {
 protected:
  // Another game's table in slot 2 holding its chat entry.
  void receive(const std::vector<std::uint8_t>& entry) {
    // The entry travels as a byte item under kChatKey, and the slot paired with the table is the
    // one the log must report for the line.
    BinDict t;
    t.addobj(table::Item(lan::kChatKey), table::Item(entry), false);
    lobby->reciver(merged({{2, t}}));
  }
  double now() const { return engine->time().realtimeSinceStartup; }
};

TEST_F(ChatOverTheRelay, LinesArriveOnceWithTheirNameAndAFloodIsCutOff) {
  lan::ChatOutbox other;
  // This outbox plays the other game. It is given the engine's clock, as say and entry take the
  // time from their caller.
  ASSERT_TRUE(other.say("hello", now()));
  const auto entry = other.entry("Ana", now());
  receive(entry);
  receive(entry);  // the same frame again, as the relay resends it
  // An assertion that stops the test, because the checks below index the first line.
  ASSERT_EQ(lobby->chat().lines().size(), 1u);
  EXPECT_EQ(lobby->chat().lines()[0].name, "Ana");
  EXPECT_EQ(lobby->chat().lines()[0].text, "hello");
  EXPECT_EQ(lobby->chat().lines()[0].slot, 2);

  // A game that floods (one that does not hold to the rate): the receiver
  // takes no more than its share.
  lan::ChatEntry flood{200, "Ana", {}};
  // The entry's newest number, 200, is far above that of the single line already heard, so none of
  // these 20 is dropped as a repeat.
  for (int i = 0; i < 20; ++i) flood.lines.push_back("spam " + std::to_string(i));
  std::vector<std::uint8_t> bytes;
  {
    // The entry is written by hand because a ChatOutbox would refuse to go over the rate. Its
    // layout is the newest number, the name with its size, the count of lines, then for each line
    // a size byte, a zero byte and the text. The longest text, "spam 19", has 7 bytes.
    base::ByteWriter w(bytes);
    w.writeUint32(flood.newest);
    w.writeUint8(3);
    w.writeBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("Ana"), 3));
    w.writeUint8(static_cast<std::uint8_t>(flood.lines.size()));
    for (const auto& l : flood.lines) {
      w.writeUint8(static_cast<std::uint8_t>(l.size()));
      w.writeUint8(0);
      w.writeBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(l.data()), l.size()));
    }
  }
  receive(bytes);
  // "hello" already holds one place in the window, so kBurst - 1 of the 20 get in and the rest are
  // counted as refused. With a burst of 5, that would be 4 taken and 16 refused.
  EXPECT_EQ(lobby->chat().lines().size(), static_cast<std::size_t>(lan::kBurst));
  EXPECT_EQ(lobby->chat().refused(), 20 - (lan::kBurst - 1));
  // A malformed entry changes nothing.
  receive({1, 2, 3});
  // Three bytes cannot even fill the four-byte number at the start of an entry.
  EXPECT_EQ(lobby->chat().lines().size(), static_cast<std::size_t>(lan::kBurst));
}

TEST_F(ChatOverTheRelay, WhatThisPlayerSaysGoesIntoItsTableWhileOnAirAndIntoItsOwnLog) {
  lobby->playerName = "Bo";
  EXPECT_TRUE(lobby->say("  hi all  "));
  EXPECT_FALSE(lobby->say(std::string(lan::kMaxChars + 1, 'x')));
  // The table is looked at after a frame has run, not straight after say.
  engine->runFrames(1);
  // The tag is checked first because std::get throws if the item holds another type.
  ASSERT_EQ(BinDict::gettype(lobby->MainManger[table::Item(lan::kChatKey)]), table::kTagBytes);
  const auto entry = lan::readChatEntry(std::get<table::Bytes>(lobby->MainManger[table::Item(lan::kChatKey)].value()));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Bo");
  EXPECT_EQ(entry->lines, (std::vector<std::string>{"hi all"}));
  // The refused line leaves a notice in this player's own log, while the entry checked above
  // carries only "hi all", so the notice is not sent to the others.
  ASSERT_EQ(lobby->chat().lines().size(), 2u);
  EXPECT_EQ(lobby->chat().lines()[0].text, "hi all");
  EXPECT_EQ(lobby->chat().lines()[1].text, "Not sent: a line longer than 200 characters");
  // Half a second past the air time, the line must be gone from the table, or it would go on being
  // published.
  engine->runSeconds(lan::kOnAirSeconds + 0.5);
  EXPECT_EQ(BinDict::gettype(lobby->MainManger[table::Item(lan::kChatKey)]), table::kTagNothing) << "still on air";
}

}  // namespace
}  // namespace lan_test
