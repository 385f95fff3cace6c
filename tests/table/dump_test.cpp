/*
 * Runs table::dumpMain inside the test program, with string streams in place of standard input,
 * output and error, and checks the exit code along with the text or JSON it prints. Input frames
 * are built with BinDict, joined end to end and in some tests damaged by hand. The exit codes
 * expected here are 0 for a full report, 1 for input that cannot be read or decoded, and 2 for
 * wrong arguments.
 */
#include "table/dump.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "table/bin_dict.h"
#include "table/form.h"

namespace {

using table::Bytes;

struct DumpRun {
  int code;
  std::string out, err;
};

DumpRun dump(const std::vector<std::string>& args, const Bytes& input = {}) {
  // Building the string from a pair of iterators keeps zero bytes, which table headers are full
  // of.
  std::istringstream in(std::string(input.begin(), input.end()));
  std::ostringstream out, err;
  const int code = table::dumpMain(args, in, out, err);
  return {code, out.str(), err.str()};
}

// The header takes 24 bytes, the key arrays 2 + 8 + 8 and the value arrays 2 + 8 + 4, which gives
// the 56 bytes the reports below name.
Bytes workedExample() {
  BinDict d;
  d.addobj(7, Bytes{0x0A, 0x0B, 0x0C}, false);
  d.addobj("show", true, false);
  return d.bin();
}

// Tables in a frame follow each other directly, so each one's offset is the total size of those
// before it.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(Dump, PrintsTheWorkedExamplesTwoEntries) {
  const DumpRun r = dump({}, workedExample());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "table 0 at offset 0: 2 entries, 56 bytes\n"
            "  [0] int 7 => bytes (3) 0a 0b 0c\n"
            "  [1] text \"show\" => bool true\n");
  EXPECT_EQ(r.err, "");
  // A lone "-" means standard input, the same as no file argument.
  EXPECT_EQ(dump({"-"}, workedExample()).out, r.out);
}

TEST(Dump, JsonHoldsTheSameEntries) {
  const DumpRun r = dump({"--json"}, workedExample());
  // Stops here on failure, because the lines below parse and index output that would not be there.
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["tables"].size(), 1u);
  const auto& e = j["tables"][0]["entries"];
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0]["key"]["kind"], "int");
  EXPECT_EQ(e[0]["key"]["value"], 7);
  EXPECT_EQ(e[0]["value"]["kind"], "bytes");
  // JSON has no type for raw bytes, so they appear as one hex string without spaces.
  EXPECT_EQ(e[0]["value"]["value"], "0a0b0c");
  EXPECT_EQ(e[1]["key"]["value"], "show");
  EXPECT_EQ(e[1]["value"]["value"], true);
  EXPECT_EQ(j["tables"][0]["size"], 56);
}

TEST(Dump, MergedFrameWithEveryKind) {
  BinDict inner;
  // The quote and the line break must be escaped in the text report, while the JSON must give the
  // original characters back once parsed.
  inner.addobj(1, "in\"ner\n", false);
  BinDict d;
  d.addobj(std::int64_t{-5}, 2.5, false);
  d.addobj(std::uint8_t{200}, 1.25f, false);
  d.addobj(ObjBin::float2(0.5f), ObjBin::Quaternion(0, 0, 0, 1), false);
  d.addobj(table::Item(), ObjBin::Transform(ObjBin::Vector3(1, 2, 3), ObjBin::Quaternion(0, 0, 0, 1)), false);
  d.addobj("nested", inner, false);
  // JSON has no number for NaN, so the report is expected to carry it as the string "NaN".
  d.addobj("nan", std::numeric_limits<float>::quiet_NaN(), false);
  // The empty table in front takes 24 bytes, which puts the full one at offset 24 with index 1.
  const Bytes frame = cat({BinDict().bin(), d.bin()});

  const DumpRun text = dump({}, frame);
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("table 0 at offset 0: 0 entries, 24 bytes\n"), std::string::npos);
  EXPECT_NE(text.out.find("table 1 at offset 24: 6 entries"), std::string::npos);
  EXPECT_NE(text.out.find("[0] long -5 => double 2.5\n"), std::string::npos);
  EXPECT_NE(text.out.find("[1] byte 200 => float 1.25\n"), std::string::npos);
  // 0.5 is stored in two bytes, 63 and 192, and the report shows them beside the decoded value.
  EXPECT_NE(text.out.find("[2] float2 0.5 (a=63 b=192) => Quaternion (0, 0, 0, 1)\n"), std::string::npos);
  EXPECT_NE(text.out.find("[3] nothing => Transform pos (1, 2, 3) rot (0, 0, 0, 1)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("[4] text \"nested\" => table(1) {int 1 => text \"in\\\"ner\\n\"}\n"), std::string::npos);

  const DumpRun json = dump({"--json"}, frame);
  ASSERT_EQ(json.code, 0) << json.err;
  const auto j = nlohmann::json::parse(json.out);
  ASSERT_EQ(j["tables"].size(), 2u);
  const auto& e = j["tables"][1]["entries"];
  EXPECT_EQ(e[4]["value"]["entries"][0]["value"]["value"], "in\"ner\n");
  EXPECT_EQ(e[3]["value"]["value"]["pos"][2], 3.0);
  EXPECT_EQ(e[5]["value"]["value"], "NaN");
}

TEST(Dump, FileArgument) {
  // The process id in the name keeps test programs running at the same time from sharing the file.
  const auto path = std::filesystem::temp_directory_path() / ("table_dump_" + std::to_string(::getpid()) + ".bin");
  {
    // The inner block closes the stream, so all bytes are on disk before the dump opens the file.
    std::ofstream f(path, std::ios::binary);
    const Bytes b = workedExample();
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  const DumpRun r = dump({path.string()});
  std::filesystem::remove(path);
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("[1] text \"show\" => bool true"), std::string::npos);

  // The file was removed above, so the same path now serves as the missing one.
  const DumpRun missing = dump({path.string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos);

  // A folder opens but cannot be read: a message and exit 1, not an abort.
  const std::string folder = std::filesystem::temp_directory_path().string();
  const DumpRun unreadable = dump({folder});
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_NE(unreadable.err.find("cannot read '" + folder + "'"), std::string::npos) << unreadable.err;
}

TEST(Dump, BadInputGetsAClearMessageAndNonZeroExit) {
  Bytes negative(24, 0);
  table::writeInt32(negative.data(), -1);
  Bytes inconsistent(24, 0);
  table::writeInt32(inconsistent.data(), 1);
  // With this byte the form is 25 bytes long, just what its header adds up to. The length check
  // passes and the dump gets as far as comparing the arrays: one key tag, but no key length and no
  // value tag.
  inconsistent.push_back(0);
  BinDict badEntry;
  // The overload taking bytes and tags lets a test store entries that cannot be decoded: a
  // two-byte int, an unknown tag 77 and a nested table shorter than its header.
  badEntry.addobj(BinDict::getbytes(1), table::kTagInt, Bytes{1, 2}, table::kTagInt, false, true);
  BinDict unknownTag;
  unknownTag.addobj(BinDict::getbytes(1), 77, Bytes{1}, table::kTagBool, false, true);
  BinDict badNested;
  badNested.addobj(BinDict::getbytes("n"), table::kTagText, Bytes(10, 0), table::kTagTable, false, true);
  const Bytes ex = workedExample();
  struct Case {
    const char* name;
    Bytes input;
    const char* message;
    bool printsFirstTable;
  };
  // The messages give the position and the numbers: cutting 3 of 56 bytes leaves 53, and 5 stray
  // bytes after a whole table are reported as table 1 at offset 56.
  const Case cases[] = {
      {"empty input", {}, "standard input is empty", false},
      {"a one-byte end payload", {0}, "table 0 at offset 0: 1 bytes: shorter than the 24-byte table header", false},
      {"truncated", Bytes(ex.begin(), ex.end() - 3), "header says 56 bytes but only 53 remain", false},
      {"trailing garbage", cat({ex, Bytes(5, 9)}), "table 1 at offset 56: 5 bytes: shorter", true},
      {"negative length", cat({ex, negative}), "table 1 at offset 56: negative length -1 of keytype", true},
      {"inconsistent arrays", inconsistent, "array lengths disagree", false},
      {"short value", badEntry.bin(), "table 0 entry 0 value: int: int needs 4 bytes, got 2", false},
      {"unknown tag", unknownTag.bin(), "table 0 entry 0 key: tag 77: unknown type tag", false},
      {"malformed nested table", badNested.bin(), "table 0 entry 0 value: table: 10 bytes: shorter", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool json : {false, true}) {
      const DumpRun r = dump(json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}, c.input);
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      // A failed JSON run must still print a complete document, with the problems listed under
      // errors; parse would throw on a half-written one.
      if (json) {
        const auto j = nlohmann::json::parse(r.out);  // still well-formed
        EXPECT_FALSE(j["errors"].empty());
      } else if (c.printsFirstTable) {
        // Tables decoded before the bad one are still printed.
        EXPECT_NE(r.out.find("[1] text \"show\" => bool true"), std::string::npos);
      }
    }
  }
}

TEST(Dump, DeepNestingIsReportedNotRecursedForever) {
  BinDict t;
  t.addobj(0, 0, false);
  // Each pass wraps the table so far as the only value of a new one, which adds 38 bytes. 200
  // levels therefore fit in 42 + 200 * 38 = 7642 bytes, so a small input can nest deeply.
  for (int depth = 0; depth < 200; ++depth) {
    BinDict outer;
    outer.addobj(depth, t, false);
    t = std::move(outer);
  }
  const DumpRun r = dump({}, t.bin());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("nested deeper than"), std::string::npos);
}

TEST(Dump, Usage) {
  // Help that was asked for is a success and goes to standard output; a wrong option goes to the
  // error stream with code 2.
  const DumpRun help = dump({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: vantorel dump [FILE|-] [--json]"), std::string::npos);
  const DumpRun bad = dump({"--bogus"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("unknown option '--bogus'"), std::string::npos);
  // At most one input can be named.
  EXPECT_EQ(dump({"a", "b"}).code, 2);
}

}  // namespace

namespace {

// --only keeps each table's first entry under each key asked for (a text key,
// or a number key for a whole number), in the order asked, and leaves a table
// that does not decode for the usual report.
TEST(Dump, OnlyPicksTheEntriesAskedForFromEveryTable) {
  BinDict a;
  a.addobj("pos", ObjBin::Transform(ObjBin::Vector3(1, 2, 3), ObjBin::Quaternion(0, 0, 0, 1)), false);
  a.addobj(7, "seven", false);
  a.addobj("name", "first", false);
  a.addobj("name", "second", false);
  BinDict b;
  b.addobj("other", 1, false);
  // "name" is asked for before 7 although 7 is stored first, so the order of the report shows
  // which one it follows. "missing" matches nothing and is no error.
  const DumpRun r = dump({"--only", "name", "--only", "7", "--only", "missing"}, cat({a.bin(), b.bin()}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("table 0 at offset 0: 2 entries"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  [0] text \"name\" => text \"first\"\n  [1] int 7 => text \"seven\"\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("second"), std::string::npos);
  // The size shown belongs to the picked table: the second one takes 43 bytes as built, and 24
  // once nothing is left in it.
  EXPECT_NE(r.out.find(": 0 entries, 24 bytes\n"), std::string::npos) << "the second table has none of them";

  const DumpRun transform = dump({"--only", "pos"}, a.bin());
  EXPECT_NE(transform.out.find("[0] text \"pos\" => Transform pos (1, 2, 3) rot (0, 0, 0, 1)\n"), std::string::npos)
      << transform.out;

  Bytes broken = a.bin();
  // Three bytes short, the table cannot be decoded, so there is nothing to pick from; the run must
  // fail and name the table.
  broken.resize(broken.size() - 3);
  const DumpRun bad = dump({"--only", "name"}, broken);
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("table 0 at offset 0"), std::string::npos) << bad.err;

  // The option needs a key after it.
  EXPECT_EQ(dump({"--only"}).code, 2);
}

}  // namespace
