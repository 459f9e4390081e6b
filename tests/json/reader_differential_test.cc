// The reader against the earlier one it replaced (reference_reader.h), over
// generated bodies and mutations of them: the same outcome, the same refusal
// text, and on success the same record, compared as the writer shows it.
//
// The bodies follow the records' shape most of the time (so that reads get
// deep before anything breaks), with members in declared, shuffled and
// repeated order, names in other cases and escaped, unknown members,
// whitespace, numbers of every form the grammar has and some it has not,
// text with escapes, surrogates, UTF-8 good and broken, and control bytes.
// Mutations then replace, delete, duplicate and cut bytes. Each body is read
// from a buffer whose bytes after its end would change the outcome if a scan
// read them, and from a block of exactly its size (for sanitized builds).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/read_error.h"
#include "json/reader.h"
#include "json/reference_reader.h"
#include "json/writer.h"

namespace tarnwel::json {
namespace {

struct Spot {
  double Lat = 0;
  double Lng = 0;
};

struct Crew {
  std::int64_t ID = 0;
  std::string Name;
  std::vector<std::int64_t> SkillIDs;
  std::optional<double> Latitude;
  std::optional<double> Longitude;
  std::string WriteDate;
  std::optional<std::int64_t> Load;
  std::vector<Spot> Visits;
};

struct Order {
  std::string Text;
  double Float = 0;
  std::int64_t Int = 0;
  bool Flag = false;
  std::optional<double> Maybe;
  std::optional<std::int64_t> MaybeInt;
  std::vector<std::int64_t> Ids;
  std::vector<double> Floats;
  std::vector<Spot> Spots;
  Spot Where;
  std::optional<Spot> Other;
  std::map<std::string, double> Table;
  Value Any;
  std::int64_t Mask = 0;
  std::vector<Crew> Crews;
  std::vector<std::string> Tags;
};

}  // namespace

template <>
struct Members<Spot> {
  static constexpr auto list = std::make_tuple(field("lat", &Spot::Lat), field("lng", &Spot::Lng));
};

template <>
struct Members<Crew> {
  using R = Crew;
  static constexpr auto list =
      std::make_tuple(field("id", &R::ID), field("name", &R::Name),
                      field("skill_ids", &R::SkillIDs), field("current_latitude", &R::Latitude),
                      field("current_longitude", &R::Longitude), field("write_date", &R::WriteDate),
                      ignore("category_id"), field("load", &R::Load), field("visits", &R::Visits));
};

template <>
struct Members<Order> {
  using R = Order;
  static constexpr auto list = std::make_tuple(
      field("text", &R::Text), field("float", &R::Float), field("int", &R::Int),
      field("flag", &R::Flag), field("maybe", &R::Maybe), field("maybe_int", &R::MaybeInt),
      field("ids", &R::Ids), field("floats", &R::Floats), field("spots", &R::Spots),
      field("where", &R::Where), field("other", &R::Other), field("table", &R::Table),
      field("any", &R::Any), ignore("dropped"), field("sk", &R::Mask), field("crews", &R::Crews),
      field("tags", &R::Tags), field("ID", &R::Int));
};

namespace {

// What a member takes, for the generator.
enum class Kind { Text, Float, Int, Bool, Ints, Floats, Texts, SpotRec, Spots, Crews, Table, Any };

struct MemberSpec {
  std::string_view name;
  Kind kind;
};

constexpr MemberSpec kSpot[] = {{"lat", Kind::Float}, {"lng", Kind::Float}};
constexpr MemberSpec kCrew[] = {{"id", Kind::Int},
                                {"name", Kind::Text},
                                {"skill_ids", Kind::Ints},
                                {"current_latitude", Kind::Float},
                                {"current_longitude", Kind::Float},
                                {"write_date", Kind::Text},
                                {"category_id", Kind::Any},
                                {"load", Kind::Int},
                                {"visits", Kind::Spots}};
constexpr MemberSpec kOrder[] = {
    {"text", Kind::Text},     {"float", Kind::Float},   {"int", Kind::Int},
    {"flag", Kind::Bool},     {"maybe", Kind::Float},   {"maybe_int", Kind::Int},
    {"ids", Kind::Ints},      {"floats", Kind::Floats}, {"spots", Kind::Spots},
    {"where", Kind::SpotRec}, {"other", Kind::SpotRec}, {"table", Kind::Table},
    {"any", Kind::Any},       {"dropped", Kind::Any},   {"sk", Kind::Int},
    {"crews", Kind::Crews},   {"tags", Kind::Texts},    {"ID", Kind::Int}};

class BodyGenerator {
 public:
  explicit BodyGenerator(std::uint64_t seed) : rng_(seed) {}

  std::string body() {
    std::string out;
    space(out);
    record(out, kOrder, 0);
    space(out);
    return out;
  }

  // A number in any of the grammar's forms, now and then in one it refuses.
  std::string number() {
    std::string out;
    if (chance(0.3)) out += '-';
    const int shape = pick(10);
    if (shape == 0) {
      out += '0';
    } else if (shape == 1) {
      out += digits(18 + pick(4), true);  // around the 64-bit and 2^53 limits
    } else {
      out += digits(1 + pick(shape < 6 ? 6 : 16), true);
    }
    if (chance(0.45)) {
      out += '.';
      out += digits(1 + pick(chance(0.7) ? 8 : 24), false);
    }
    if (chance(0.2)) {
      out += chance(0.5) ? 'e' : 'E';
      if (chance(0.5)) out += chance(0.5) ? '-' : '+';
      static constexpr int kExponents[] = {0,   1,   5,   15,  22,  23,  30,
                                           290, 307, 308, 309, 324, 330, 400};
      const int e = kExponents[pick(std::size(kExponents))];
      out += std::to_string(e);
    }
    if (chance(0.01)) {
      static constexpr std::string_view kBroken[] = {"01", "-",  "1.",  ".5",
                                                     "1e", "+1", "0x1", "1.e3"};
      return std::string(kBroken[pick(std::size(kBroken))]);
    }
    return out;
  }

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

 private:
  std::string digits(std::size_t n, bool leading) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      const int low = (i == 0 && leading) ? 1 : 0;
      out +=
          static_cast<char>('0' + low + static_cast<int>(pick(static_cast<std::size_t>(10 - low))));
    }
    return out;
  }

  void space(std::string& out) {
    if (!chance(0.08)) return;
    static constexpr char kSpace[] = {' ', '\t', '\n', '\r'};
    for (std::size_t n = 1 + pick(3); n > 0; --n) out += kSpace[pick(4)];
  }

  // The name as a body may spell it: as declared, in other letter cases,
  // with an escape, with U+017F or U+212A for s and k.
  std::string name(std::string_view declared) {
    std::string out(declared);
    if (chance(0.9)) return out;
    switch (pick(4)) {
      case 0:
        for (char& ch : out) {
          if (ch >= 'a' && ch <= 'z' && chance(0.5)) ch = static_cast<char>(ch - 32);
        }
        return out;
      case 1: {
        static constexpr char kHex[] = "0123456789abcdef";
        const std::size_t at = pick(out.size());
        const auto b = static_cast<unsigned char>(out[at]);
        std::string escaped = "\\u00";
        escaped += kHex[b >> 4];
        escaped += kHex[b & 0xF];
        return out.substr(0, at) + escaped + out.substr(at + 1);
      }
      case 2: {
        std::string folded;
        for (char ch : out) {
          if (ch == 's' && chance(0.5)) {
            folded += chance(0.5) ? "\xC5\xBF" : "\\u017f";
          } else if (ch == 'k' && chance(0.5)) {
            folded += chance(0.5) ? "\xE2\x84\xAA" : "\\u212A";
          } else {
            folded += ch;
          }
        }
        return folded;
      }
      default:
        return out + (chance(0.5) ? "x" : "");
    }
  }

  template <std::size_t N>
  void record(std::string& out, const MemberSpec (&spec)[N], int depth) {
    std::vector<std::size_t> order(N);
    for (std::size_t i = 0; i < N; ++i) order[i] = i;
    if (chance(0.3)) std::shuffle(order.begin(), order.end(), rng_);
    if (chance(0.3)) order.resize(pick(N + 1));
    if (chance(0.1) && !order.empty()) order.push_back(order[pick(order.size())]);
    out += '{';
    bool first = true;
    auto separate = [&] {
      if (!first) {
        space(out);
        out += ',';
      }
      space(out);
      first = false;
    };
    for (std::size_t i : order) {
      if (chance(0.05)) {
        separate();
        out += "\"unknown_" + std::to_string(pick(3)) + "\":";
        anyValue(out, depth + 1);
      }
      separate();
      out += '"' + name(spec[i].name) + '"';
      space(out);
      out += ':';
      space(out);
      value(out, spec[i].kind, depth + 1);
    }
    space(out);
    out += '}';
  }

  void text(std::string& out) {
    out += '"';
    static constexpr std::string_view kPieces[] = {
        "T\xC3\xA9"
        "cnico",
        "S\xC3\xA3o Paulo",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\\n",
        "\\\"",
        "\\\\",
        "\\/",
        "\\u00e9",
        "\\ud83d\\ude00",
        "\\ud83d",
        "\\udc00x",
        "\x80",
        "\xC3",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\\u0000",
        "2020-01-01 00:00:00"};
    const std::size_t pieces = pick(5);
    for (std::size_t i = 0; i < pieces; ++i) {
      if (chance(0.6)) {
        out.append(1 + pick(20), static_cast<char>('a' + pick(26)));
      } else {
        out += kPieces[pick(std::size(kPieces))];
      }
    }
    if (chance(0.01)) out += '\x01';  // a raw control byte
    out += '"';
  }

  template <class Each>
  void list(std::string& out, std::size_t most, Each each) {
    out += '[';
    const std::size_t n = pick(most + 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      space(out);
      each();
    }
    space(out);
    out += ']';
  }

  void value(std::string& out, Kind kind, int depth) {
    if (chance(0.04)) {  // a value of another kind, or null
      if (chance(0.5)) {
        out += "null";
      } else {
        anyValue(out, depth);
      }
      return;
    }
    switch (kind) {
      case Kind::Text:
        text(out);
        break;
      case Kind::Float:
      case Kind::Int:
        out += kind == Kind::Int && chance(0.9)
                   ? std::to_string(static_cast<std::int64_t>(pick(100000)) - 500)
                   : number();
        break;
      case Kind::Bool:
        out += chance(0.5) ? "true" : "false";
        break;
      case Kind::Ints:
        list(out, 6, [&] { out += std::to_string(pick(10)); });
        break;
      case Kind::Floats:
        list(out, 6, [&] { out += number(); });
        break;
      case Kind::Texts:
        list(out, 3, [&] { text(out); });
        break;
      case Kind::SpotRec:
        record(out, kSpot, depth);
        break;
      case Kind::Spots:
        list(out, 4, [&] { record(out, kSpot, depth + 1); });
        break;
      case Kind::Crews:
        list(out, 6, [&] { record(out, kCrew, depth + 1); });
        break;
      case Kind::Table:
        out += '{';
        for (std::size_t n = pick(3), i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          text(out);
          out += ':';
          out += number();
        }
        out += '}';
        break;
      case Kind::Any:
        anyValue(out, depth);
        break;
    }
  }

  void anyValue(std::string& out, int depth) {
    switch (pick(depth > 4 ? 5 : 7)) {
      case 0:
        out += "null";
        break;
      case 1:
        out += chance(0.5) ? "true" : "false";
        break;
      case 2:
      case 3:
        out += number();
        break;
      case 4:
        text(out);
        break;
      case 5:
        list(out, 3, [&] { anyValue(out, depth + 1); });
        break;
      default:
        out += '{';
        for (std::size_t n = pick(3), i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          text(out);
          out += ':';
          anyValue(out, depth + 1);
        }
        out += '}';
        break;
    }
  }

  std::mt19937_64 rng_;
};

// Bytes that change the meaning of a body wherever they land.
constexpr char kTelling[] = {'"',    '\\',   ',',    ':',    '{', '}', '[', ']', ' ', '\n', '\0',
                             '\x1f', '\x80', '\xC3', '\xFF', '0', '9', 'e', '.', '-', 'n',  'u'};

std::string mutate(std::string body, BodyGenerator& g) {
  for (std::size_t edits = 1 + g.pick(3); edits > 0 && !body.empty(); --edits) {
    const std::size_t at = g.pick(body.size());
    switch (g.pick(5)) {
      case 0:
        body[at] = kTelling[g.pick(std::size(kTelling))];
        break;
      case 1:
        body.erase(at, 1 + g.pick(3));
        break;
      case 2:
        body.insert(at, 1, kTelling[g.pick(std::size(kTelling))]);
        break;
      case 3:
        body.insert(at, body.substr(at, g.pick(12)));
        break;
      default:
        body.resize(at);
        break;
    }
  }
  return body;
}

struct Outcome {
  ReadError error;
  std::string why;
  std::string written;  // the record as the writer shows it, when accepted
};

template <class Reader>
Outcome readWith(std::string_view body, Reader read) {
  Order order;
  Outcome o;
  o.error = read(body, order, &o.why);
  if (o.error == ReadError::None) {
    EXPECT_TRUE(encode(o.written, order));
  }
  return o;
}

// The body in a buffer followed by bytes that would close a string, end a
// number and finish objects, so that a scan reading past the body's end
// would tell.
std::string_view inTrap(std::string& buffer, const std::string& body) {
  buffer = body;
  buffer += "\"}]}\"}0,\"1";
  return std::string_view(buffer.data(), body.size());
}

void expectSameOutcome(const std::string& body, std::map<ReadError, int>& seen) {
  std::string buffer;
  const std::string_view view = inTrap(buffer, body);
  const Outcome now = readWith(
      view, [](std::string_view b, Order& o, std::string* why) { return readBody(b, o, why); });
  const Outcome before = readWith(view, [](std::string_view b, Order& o, std::string* why) {
    return reference::readBody(b, o, why);
  });
  ++seen[now.error];
  ASSERT_EQ(now.error, before.error) << body;
  ASSERT_EQ(now.why, before.why) << body;
  ASSERT_EQ(now.written, before.written) << body;
  // And from a block of exactly the body's size, where a sanitized build
  // stops a read past its end.
  const auto exact = std::make_unique<char[]>(body.size());
  std::memcpy(exact.get(), body.data(), body.size());
  const Outcome alone =
      readWith(std::string_view(exact.get(), body.size()),
               [](std::string_view b, Order& o, std::string* why) { return readBody(b, o, why); });
  ASSERT_EQ(alone.written, now.written) << body;
}

TEST(ReaderDifferential, GeneratedAndMutatedBodiesReadAsBefore) {
  BodyGenerator g(20261231);
  std::map<ReadError, int> seen;
  for (int i = 0; i < 6000; ++i) {
    const std::string body = g.body();
    expectSameOutcome(body, seen);
    for (int m = 0; m < 3; ++m) expectSameOutcome(mutate(body, g), seen);
    if (HasFatalFailure()) return;
  }
  // The bodies reached every outcome, so that no path was left untried.
  for (ReadError e : {ReadError::None, ReadError::Empty, ReadError::Syntax, ReadError::Truncated,
                      ReadError::NotObject, ReadError::WrongKind, ReadError::OutOfRange}) {
    EXPECT_GT(seen[e], 0) << readErrorName(e);
  }
}

TEST(ReaderDifferential, NumbersConvertAsBefore) {
  // Each number alone as a float, an integer, an optional and a list
  // element, so that the fast conversions meet the edges of their ranges.
  BodyGenerator g(7);
  std::map<ReadError, int> seen;
  for (int i = 0; i < 40000; ++i) {
    const std::string n = g.number();
    for (const std::string& body :
         {"{\"float\":" + n + "}", "{\"int\":" + n + "}", "{\"maybe\":" + n + "}",
          "{\"floats\":[" + n + "," + n + "]}", "{\"ids\":[" + n + "]}", "{\"any\":" + n + "}"}) {
      expectSameOutcome(body, seen);
    }
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(seen[ReadError::OutOfRange], 0);
  EXPECT_GT(seen[ReadError::WrongKind], 0);
}

}  // namespace
}  // namespace tarnwel::json
