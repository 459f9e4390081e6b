// Every file of the JSON parsing corpus, read as the value of an any-value
// member; outcomes from conformance_expectations.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "json/conformance_expectations.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/read_file.h"

namespace tarnwel::json {
namespace {

// Value can hold any kind of JSON, so this one record suits every corpus file, whatever its
// top-level type.
struct Holder {
  Value V;
};

}  // namespace

// A specialization may not be declared inside an unnamed namespace nested in the template's own,
// hence the unnamed one is closed above and reopened below. It must also come before the first
// read or write of a Holder.
template <>
struct Members<Holder> {
  static constexpr auto list = std::make_tuple(field("v", &Holder::V));
};

namespace {

namespace fs = std::filesystem;
using conformance::Outcome;

const fs::path kCorpus = fs::path(TARNWEL_DATA_DIR) / "json-test-suite/test_parsing";

std::vector<std::string> corpusFiles() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kCorpus))
    names.push_back(entry.path().filename());
  // Directory order is unspecified; sorting makes failures appear in the same order on every run.
  std::sort(names.begin(), names.end());
  return names;
}

// The text goes in raw, with no escaping or checks, so broken input stays broken: a file holding
// [1 is read as {"v": [1}. The member name must match the one listed for Holder.
ReadError readWrapped(const std::string& text, Holder& h) {
  return readBody("{\"v\": " + text + "}", h);
}

TEST(Corpus, EveryFileHasItsExpectedOutcome) {
  const std::vector<std::string> files = corpusFiles();
  // With no files the loop below would check nothing and pass, so a minimum count is required
  // first.
  ASSERT_GT(files.size(), 300u) << "corpus not found at " << kCorpus;
  for (const std::string& name : files) {
    Holder h;
    const ReadError got = readWrapped(testing::readFile(kCorpus / name), h);
    if (conformance::expectedOutcome(name) == Outcome::Accepted) {
      EXPECT_EQ(got, ReadError::None) << name;
    } else {
      // Any error will do: the corpus says that a file is refused, not for which reason.
      EXPECT_NE(got, ReadError::None) << name;
    }
  }
}

// Checks the list both ways. A misspelled entry would match no file and leave its intended file to
// the prefix rule; an i_ file without an entry would quietly be expected to be refused, since only
// y_ names are accepted by prefix.
TEST(Corpus, EveryListedFileExists) {
  const std::vector<std::string> files = corpusFiles();
  const std::set<std::string> present(files.begin(), files.end());
  for (const auto& e : conformance::kListed)
    EXPECT_TRUE(present.count(std::string(e.file))) << e.file;
  for (const std::string& name : files) {
    if (name.starts_with("i_")) {
      EXPECT_TRUE(std::any_of(std::begin(conformance::kListed), std::end(conformance::kListed),
                              [&](const auto& e) { return e.file == name; }))
          << name << " has no listed outcome";
    }
  }
}

// n replacement characters (U+FFFD).
std::string fffd(int n) {
  std::string out;
  // These three bytes are U+FFFD in UTF-8, so fffd(2) is six bytes long.
  for (int i = 0; i < n; ++i) out += "\xEF\xBF\xBD";
  return out;
}

// What the accepted implementation-defined files read as, shown by the writer.
TEST(Corpus, ImplementationDefinedFilesReadAs) {
  // Acceptance alone would not show what was stored. Replacement is per broken byte, not per
  // sequence: a surrogate encoded in three bytes gives fffd(3), while a lone escaped surrogate
  // gives one. Good text around the damage must survive, such as the U+1234 after an invalid pair.
  // For the object with a stray brace, {} shows that the value ended at its own brace.
  const std::map<std::string, std::string> cases = {
      {"i_number_double_huge_neg_exp.json", "[0]"},
      {"i_number_real_underflow.json", "[0]"},
      {"i_number_too_big_neg_int.json", "[-1.2312312312312312e+29]"},
      {"i_number_too_big_pos_int.json", "[100000000000000000000]"},
      {"i_number_very_big_negative_int.json", "[-2.374623746732769e+47]"},
      {"i_object_key_lone_2nd_surrogate.json", "{\"" + fffd(1) + "\":0}"},
      {"i_string_1st_surrogate_but_2nd_missing.json", "[\"" + fffd(1) + "\"]"},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", "[\"" + fffd(1) + "\xE1\x88\xB4\"]"},
      {"i_string_UTF-8_invalid_sequence.json", "[\"\xE6\x97\xA5\xD1\x88" + fffd(1) + "\"]"},
      {"i_string_UTF8_surrogate_U+D800.json", "[\"" + fffd(3) + "\"]"},
      {"i_string_incomplete_surrogate_and_escape_valid.json", "[\"" + fffd(1) + "\\n\"]"},
      {"i_string_incomplete_surrogate_pair.json", "[\"" + fffd(1) + "a\"]"},
      {"i_string_incomplete_surrogates_escape_valid.json", "[\"" + fffd(2) + "\\n\"]"},
      {"i_string_invalid_lonely_surrogate.json", "[\"" + fffd(1) + "\"]"},
      {"i_string_invalid_surrogate.json", "[\"" + fffd(1) + "abc\"]"},
      {"i_string_invalid_utf-8.json", "[\"" + fffd(1) + "\"]"},
      {"i_string_inverted_surrogates_U+1D11E.json", "[\"" + fffd(2) + "\"]"},
      {"i_string_iso_latin_1.json", "[\"" + fffd(1) + "\"]"},
      {"i_string_lone_second_surrogate.json", "[\"" + fffd(1) + "\"]"},
      {"i_string_lone_utf8_continuation_byte.json", "[\"" + fffd(1) + "\"]"},
      {"i_string_not_in_unicode_range.json", "[\"" + fffd(4) + "\"]"},
      {"i_string_overlong_sequence_2_bytes.json", "[\"" + fffd(2) + "\"]"},
      {"i_string_overlong_sequence_6_bytes.json", "[\"" + fffd(6) + "\"]"},
      {"i_string_overlong_sequence_6_bytes_null.json", "[\"" + fffd(6) + "\"]"},
      {"i_string_truncated-utf-8.json", "[\"" + fffd(2) + "\"]"},
      {"i_structure_500_nested_arrays.json", std::string(500, '[') + std::string(500, ']')},
      {"n_structure_object_followed_by_closing_object.json", "{}"},
  };
  for (const auto& [name, want] : cases) {
    Holder h;
    // Stops here on a refusal, as the record would then hold nothing worth comparing.
    ASSERT_EQ(readWrapped(testing::readFile(kCorpus / name), h), ReadError::None) << name;
    std::string got;
    ASSERT_TRUE(encode(got, h.V)) << name;
    // The comparison is with the writer's form, not the file's bytes: 1e20 comes back as a 1 and
    // twenty zeros, and an underflowed number as 0.
    EXPECT_EQ(got, want) << name;
  }
}

}  // namespace
}  // namespace tarnwel::json
