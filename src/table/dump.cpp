/*
 * Decodes back-to-back serialised tables into a tree of Node values and prints that tree as text
 * or JSON. dumpMain parses the options, reads the whole input into memory, optionally narrows it
 * through pickEntries, then calls decodeTable repeatedly, moving on by the length each sound form
 * reports. decodeTable and decodeItem call each other for nested tables, and each part that cannot
 * be decoded becomes a Node with an error instead of ending the run. Printing never touches the
 * input bytes again: textOf and jsonOf work from the Nodes alone, and collectErrors walks the same
 * tree to produce the messages and the exit code.
 */
#include "table/dump.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <span>

#include "table/bin_dict.h"
#include "table/form.h"

namespace table {

namespace {

// The outermost table has depth 0, so tables at depths 1 to 32 are expanded and one at depth 33
// becomes an error Node. The limit bounds the recursion of decoding and, because the tree is no
// deeper, of printing too.
constexpr int kMaxDepth = 32;  // nested tables printed; deeper ones are reported

constexpr const char* kUsage =
    "usage: vantorel dump [FILE|-] [--json] [--only KEY]...\n"
    "Prints a serialised table, or back-to-back tables (a merged relay frame),\n"
    "one entry per line: key kind and value, value kind and value.\n"
    "  FILE        the bytes to read; '-' or nothing reads standard input\n"
    "  --json      print JSON instead of text\n"
    "  --only KEY  print only each table's first entry under KEY (a text key,\n"
    "              or a number key when KEY is a whole number); repeatable\n"
    "  --help      show this help\n";

// One decoded item, or what could not be decoded.
struct Node {
  // A Node is in one of three states: failed (error set, raw filled), a table (isTable set,
  // entries filled), or a scalar (json set, and text too unless the kind is nothing). Readers test
  // error first, since the other fields say nothing useful about a failed Node.
  std::uint8_t tag = 0;
  std::string kind;
  std::string text;  // readable value (scalars)
  std::string json;  // JSON value (scalars)
  bool isTable = false;
  // Kept flat, so entry i sits at positions 2i and 2i+1. Nodes must be added in pairs, key first,
  // or count(), key() and value() go out of step.
  std::vector<Node> entries;  // tables: key, value, key, value, ...
  [[nodiscard]] std::size_t count() const { return entries.size() / 2; }
  [[nodiscard]] const Node& key(std::size_t i) const { return entries[2 * i]; }
  [[nodiscard]] const Node& value(std::size_t i) const { return entries[2 * i + 1]; }
  std::string error;  // set when undecodable
  Bytes raw;          // shown with an error
};

// Writes the high half of each byte first, so 0x3f gives "3f". The reserve covers the spaced form,
// which needs three characters per byte less one.
std::string hex(std::span<const std::uint8_t> bytes, bool spaced) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (spaced && i) s.push_back(' ');
    s.push_back(kDigits[bytes[i] >> 4]);
    s.push_back(kDigits[bytes[i] & 15]);
  }
  return s;
}

// to_chars without a precision gives the shortest digits that read back to the same value of type
// F, independent of locale. Keep F as the stored type: a float 0.1 prints as 0.1, but widened to
// double first it would print as 0.10000000149011612. NaN and infinities are handled beforehand so
// their spelling is fixed.
template <class F>
std::string number(F v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// JSON has no literal for NaN or the infinities, so these come out as quoted strings and a
// consumer must accept either a number or a string here.
template <class F>
std::string jsonNumber(F v) {
  if (std::isnan(v)) return "\"NaN\"";
  if (std::isinf(v)) return v < 0 ? "\"-Infinity\"" : "\"Infinity\"";
  return number(v);
}

std::string quoteText(const std::string& s) {
  std::string q = "\"";
  for (const char ch : s) {
    // char may be signed, in which case a UTF-8 byte such as 0xC3 would be negative and pass the
    // control character test below. The cast keeps multi-byte text intact.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        q += "\\\"";
        break;
      case '\\':
        q += "\\\\";
        break;
      case '\n':
        q += "\\n";
        break;
      case '\r':
        q += "\\r";
        break;
      case '\t':
        q += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          q += "\\x" + hex(std::span(&c, 1), false);
        } else {
          q.push_back(ch);
        }
    }
  }
  return q + "\"";
}

std::string quoteJson(const std::string& s) {
  std::string q = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        q += "\\\"";
        break;
      case '\\':
        q += "\\\\";
        break;
      case '\n':
        q += "\\n";
        break;
      case '\r':
        q += "\\r";
        break;
      case '\t':
        q += "\\t";
        break;
      default:
        if (c < 0x20) {
          q += "\\u00" + hex(std::span(&c, 1), false);
        } else {
          q.push_back(ch);  // text was decoded to valid UTF-8
        }
    }
  }
  return q + "\"";
}

std::string triple(const ObjBin::Vector3& v, bool json) {
  if (json) return "[" + jsonNumber(v.x) + "," + jsonNumber(v.y) + "," + jsonNumber(v.z) + "]";
  return "(" + number(v.x) + ", " + number(v.y) + ", " + number(v.z) + ")";
}

std::string quad(const ObjBin::Quaternion& q, bool json) {
  if (json) {
    return "[" + jsonNumber(q.x) + "," + jsonNumber(q.y) + "," + jsonNumber(q.z) + "," + jsonNumber(q.w) + "]";
  }
  return "(" + number(q.x) + ", " + number(q.y) + ", " + number(q.z) + ", " + number(q.w) + ")";
}

// Declared ahead because decodeItem and decodeTable call each other.
Node decodeTable(std::span<const std::uint8_t> form, int depth, std::int64_t* consumed);

Node decodeItem(std::uint8_t tag, std::span<const std::uint8_t> bytes, int depth) {
  Node n;
  n.tag = tag;
  n.kind = kindName(tag);
  if (tag == kTagTable) {
    // A nested table is one level deeper, and its length is not needed because the entry's own
    // byte range already bounds it. If its form is malformed, the Node returned carries the error
    // and the siblings are still decoded.
    Node t = decodeTable(bytes, depth + 1, nullptr);
    t.tag = tag;
    t.kind = n.kind;
    return t;
  }
  Item it;
  // getobj throws for an unknown tag or for too few bytes. Catching it here limits the damage to
  // this one item and keeps its bytes for display; an unknown tag gets a clearer message than the
  // exception's own.
  try {
    it = BinDict::getobj(bytes, tag);
  } catch (const std::exception& e) {
    n.error = isKnownTag(tag) ? e.what() : "unknown type tag";
    n.raw.assign(bytes.begin(), bytes.end());
    return n;
  }
  // Branches match the exact stored type, so a bool or a byte is not taken for an integer. A new
  // kind in Item's variant that gets no branch here ends in the last one and is reported as an
  // error.
  std::visit(
      [&n](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Nothing>) {
          // text stays empty, which textOf takes as the sign to print the kind name alone. An
          // empty string does not collide with this, since its text is the two quote characters.
          n.json = "null";  // the kind name says it all
        } else if constexpr (std::is_same_v<T, std::string>) {
          n.text = quoteText(v);
          n.json = quoteJson(v);
        } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
          n.text = n.json = std::to_string(v);
        } else if constexpr (std::is_same_v<T, std::uint8_t>) {
          n.text = n.json = std::to_string(static_cast<unsigned>(v));
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          n.text = number(v);
          n.json = jsonNumber(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          n.text = n.json = v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, ObjBin::float2>) {
          n.text = number(v.F()) + " (a=" + std::to_string(v.a) + " b=" + std::to_string(v.b) + ")";
          n.json = "{\"a\":" + std::to_string(v.a) + ",\"b\":" + std::to_string(v.b) +
                   ",\"value\":" + jsonNumber(v.F()) + "}";
        } else if constexpr (std::is_same_v<T, ObjBin::Vector3>) {
          n.text = triple(v, false);
          n.json = triple(v, true);
        } else if constexpr (std::is_same_v<T, ObjBin::Quaternion>) {
          n.text = quad(v, false);
          n.json = quad(v, true);
        } else if constexpr (std::is_same_v<T, ObjBin::Transform>) {
          n.text = "pos " + triple(v.pos, false) + " rot " + quad(v.rot, false);
          n.json = "{\"pos\":" + triple(v.pos, true) + ",\"rot\":" + quad(v.rot, true) + "}";
        } else if constexpr (std::is_same_v<T, Bytes>) {
          n.text = "(" + std::to_string(v.size()) + ")" + (v.empty() ? "" : " " + hex(v, true));
          n.json = "\"" + hex(v, false) + "\"";
        } else {
          n.error = "cannot show this kind";
        }
      },
      it.value());
  return n;
}

// The table whose form starts at form[0]; *consumed gets its length when the
// form is sound (only the top level cares).
Node decodeTable(std::span<const std::uint8_t> form, int depth, std::int64_t* consumed) {
  Node n;
  n.tag = kTagTable;
  n.kind = "table";
  // The check comes before bin(), which would turn a malformed form into an empty table and so
  // hide the fault.
  const FormCheck c = checkForm(form);
  if (!c.ok()) {
    n.error = c.message;
    n.raw.assign(form.begin(), form.end());
    return n;
  }
  // Set before the depth test, because the length is already known to be sound there. On a
  // malformed form it is left untouched, so callers start it at 0.
  if (consumed) *consumed = c.total;
  if (depth > kMaxDepth) {
    n.error = "nested deeper than " + std::to_string(kMaxDepth) + " tables";
    // The total cannot exceed the bytes given, since a truncated form was refused above; bytes
    // after the table are left out.
    n.raw.assign(form.begin(), form.begin() + c.total);
    return n;
  }
  n.isTable = true;
  BinDict t;
  t.bin(form);
  // Raw entries are used rather than entries(), which throws on the first value it cannot decode
  // and would lose the rest of the table.
  for (const RawEntry& e : t.rawEntries()) {
    n.entries.push_back(decodeItem(e.keyTag, e.key, depth));
    n.entries.push_back(decodeItem(e.valueTag, e.value, depth));
  }
  return n;
}

// Collects "where: what" for every undecodable part below n.
void collectErrors(const Node& n, const std::string& where, std::vector<std::string>& out) {
  if (!n.error.empty()) {
    // The path grows with each level, for example "table 0 entry 2 value entry 1 key: int: "
    // followed by the error. A failed Node has no entries, so the walk stops here.
    out.push_back(where + ": " + n.kind + ": " + n.error);
    return;
  }
  for (std::size_t i = 0; i < n.count(); ++i) {
    const std::string at = where + " entry " + std::to_string(i);
    collectErrors(n.key(i), at + " key", out);
    collectErrors(n.value(i), at + " value", out);
  }
}

std::string textOf(const Node& n);

std::string textOfTable(const Node& n) {
  std::string s = "{";
  for (std::size_t i = 0; i < n.count(); ++i) {
    if (i) s += "; ";
    s += textOf(n.key(i)) + " => " + textOf(n.value(i));
  }
  return s + "}";
}

std::string textOf(const Node& n) {
  if (!n.error.empty()) return n.kind + " <" + n.error + "> (" + std::to_string(n.raw.size()) + ") " + hex(n.raw, true);
  if (n.isTable) return "table(" + std::to_string(n.count()) + ") " + textOfTable(n);
  // Empty text means the kind has no value to show, so no trailing space is written.
  return n.text.empty() ? n.kind : n.kind + " " + n.text;
}

std::string jsonOf(const Node& n);

std::string jsonEntries(const Node& n) {
  std::string s = "[";
  for (std::size_t i = 0; i < n.count(); ++i) {
    if (i) s += ",";
    s += "{\"key\":" + jsonOf(n.key(i)) + ",\"value\":" + jsonOf(n.value(i)) + "}";
  }
  return s + "]";
}

std::string jsonOf(const Node& n) {
  std::string s = "{\"kind\":" + quoteJson(n.kind) + ",\"tag\":" + std::to_string(n.tag);
  // The error must be tested before the value: a failed Node has no json, and writing it would
  // leave "value": with nothing after it.
  if (!n.error.empty()) return s + ",\"error\":" + quoteJson(n.error) + ",\"hex\":\"" + hex(n.raw, false) + "\"}";
  if (n.isTable) return s + ",\"entries\":" + jsonEntries(n) + "}";
  return s + ",\"value\":" + n.json + "}";
}

// Each whole table of the input rebuilt with only its first entry under each
// of the keys, copied byte for byte; a table that does not decode, and what
// follows it, stays as it is (its fault is reported as usual). One picking
// table is cleared and reused for every table of the frame; each source table
// is held (its lock) while it is picked from.
Bytes pickEntries(const Bytes& bytes, const std::vector<std::string>& keys) {
  std::vector<std::vector<Item>> forms;  // each key as text, and as a number where it reads as one
  for (const std::string& k : keys) {
    std::vector<Item> f{Item(k)};
    std::int32_t n = 0;
    // The number form is added only when the whole word is a 32-bit integer. "-7" gets both forms,
    // while "7x" fails the end test and "3000000000" is out of range, so both stay text only.
    const auto r = std::from_chars(k.data(), k.data() + k.size(), n);
    if (r.ec == std::errc() && r.ptr == k.data() + k.size()) f.emplace_back(n);
    forms.push_back(std::move(f));
  }
  const std::span<const std::uint8_t> all(bytes);
  Bytes out;
  BinDict picked;
  std::size_t at = 0;
  while (at < all.size()) {
    std::int64_t size = 0;
    // Only the table's own fault stops the loop; an entry inside it that cannot be decoded does
    // not, because entries are copied as bytes. A sound form is at least 24 bytes long, so each
    // round moves forward.
    if (!decodeTable(all.subspan(at), 0, &size).error.empty() || size <= 0) break;
    BinDict source;
    source.bin(all.subspan(at, static_cast<std::size_t>(size)));
    picked.clear();
    // The lock is reentrant, so CopyTo can take it again below. Each block(true) needs its
    // matching block(false).
    source.block(true);
    // Text is tried before number and the first form that is added ends the search. With a single
    // --only 5, a table holding both the text "5" and the int 5 yields the text entry. Picked
    // entries follow the order of the keys, not that of the source table.
    for (const auto& f : forms)
      for (const Item& key : f)
        if (source.CopyTo(picked, key, key, true)) break;
    source.block(false);
    // A table with no matching entry is still written, as an empty one, so the table indexes in
    // the output stay the same as in the input.
    const Bytes b = picked.bin();
    out.insert(out.end(), b.begin(), b.end());
    at += static_cast<std::size_t>(size);
  }
  // Adds nothing when every table was sound. After a break it carries over the faulty table and
  // the rest, so that dumpMain meets the same fault and reports it.
  out.insert(out.end(), all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
  return out;
}

struct TopTable {
  std::size_t offset = 0;
  std::int64_t size = 0;
  Node node;
};

}  // namespace

int dumpMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  bool json = false;
  bool haveFile = false;
  std::string file;
  std::vector<std::string> only;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
    if (a == "--json") {
      json = true;
    } else if (a == "--only") {
      if (i + 1 == args.size()) {
        err << "vantorel dump: --only wants a key\n" << kUsage;
        return 2;
      }
      // Takes the next word whatever it looks like, so "--only --json" asks for the key "--json".
      only.push_back(args[++i]);
    } else if (a.size() > 1 && a[0] == '-') {
      err << "vantorel dump: unknown option '" << a << "'\n" << kUsage;
      return 2;
    } else if (haveFile) {
      err << "vantorel dump: one input at a time ('" << file << "' and '" << a << "')\n" << kUsage;
      return 2;
    } else {
      haveFile = true;
      file = a;
    }
  }

  Bytes bytes;
  const bool fromStdin = !haveFile || file == "-";
  const std::string source = fromStdin ? std::string("standard input") : "'" + file + "'";
  // A failed read (a folder, an I/O error) may surface as an exception from
  // the stream buffer rather than as the stream's bad bit.
  const auto readAll = [&bytes](std::istream& from) {
    try {
      bytes.assign(std::istreambuf_iterator<char>(from), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      return false;
    }
    return !from.bad();
  };
  if (fromStdin) {
    if (!readAll(in)) {
      err << "vantorel dump: cannot read standard input\n";
      return 1;
    }
  } else {
    // Binary mode matters on Windows, where text mode would translate line endings and shift the
    // array lengths.
    std::ifstream f(file, std::ios::binary);
    if (!f) {
      err << "vantorel dump: cannot open '" << file << "': " << std::strerror(errno) << "\n";
      return 1;
    }
    if (!readAll(f)) {
      err << "vantorel dump: cannot read '" << file << "'\n";
      return 1;
    }
  }

  // From here on the rebuilt bytes replace the input, so the offsets and sizes printed later
  // describe the narrowed frame rather than the file.
  if (!only.empty()) bytes = pickEntries(bytes, only);

  std::vector<TopTable> tables;
  std::string fault;
  if (bytes.empty()) fault = source + " is empty: there is no table in it";
  const std::span<const std::uint8_t> all(bytes);
  std::size_t at = 0;
  // A fault ends the loop, since without a sound length the start of the next table is unknown.
  // Tables decoded before it are kept and printed.
  while (fault.empty() && at < all.size()) {
    TopTable t;
    t.offset = at;
    t.node = decodeTable(all.subspan(at), 0, &t.size);
    if (!t.node.error.empty()) {
      fault = "table " + std::to_string(tables.size()) + " at offset " + std::to_string(at) + ": " + t.node.error;
      break;
    }
    at += static_cast<std::size_t>(t.size);
    tables.push_back(std::move(t));
  }

  // Item errors come first in table order, then the fault that stopped the reading. This one list
  // feeds the JSON errors, the messages on err and the exit code.
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    collectErrors(tables[i].node, "table " + std::to_string(i), problems);
  }
  if (!fault.empty()) problems.push_back(fault);

  if (json) {
    out << "{\"tables\":[";
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const TopTable& t = tables[i];
      out << (i ? ",\n" : "\n") << "{\"index\":" << i << ",\"offset\":" << t.offset << ",\"size\":" << t.size
          << ",\"entries\":" << jsonEntries(t.node) << "}";
    }
    out << "]";
    if (!problems.empty()) {
      out << ",\"errors\":[";
      for (std::size_t i = 0; i < problems.size(); ++i) out << (i ? "," : "") << quoteJson(problems[i]);
      out << "]";
    }
    out << "}\n";
  } else {
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const TopTable& t = tables[i];
      const std::size_t n = t.node.count();
      out << "table " << i << " at offset " << t.offset << ": " << n << (n == 1 ? " entry, " : " entries, ") << t.size
          << " bytes\n";
      for (std::size_t e = 0; e < n; ++e) {
        out << "  [" << e << "] " << textOf(t.node.key(e)) << " => " << textOf(t.node.value(e)) << "\n";
      }
    }
  }

  // Written in both modes, so a JSON reader of the output also leaves readable messages on err.
  // One undecodable item is enough for exit code 1, even though everything else was printed.
  for (const std::string& p : problems) err << "vantorel dump: " << p << "\n";
  return problems.empty() ? 0 : 1;
}

}  // namespace table
