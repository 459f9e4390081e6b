// Expected outcome of each file of the JSON parsing corpus
// (tests/data/json-test-suite/test_parsing) when the
// file's bytes are read as the value of a member that takes any JSON value,
// e.g. {"v": <bytes>} or {"ticket":{"category_id": <bytes>}}.
//
// The prefix decides most files: y_ accepted, n_ refused. The i_ files are
// decided by the body-reading rules and listed one by one below, as are the
// few files whose outcome changes because the text is embedded in an object.
// Shared by the reader's own corpus test and the end-to-end run.
#pragma once

#include <string_view>

namespace tarnwel::json::conformance {

enum class Outcome { Accepted, Refused };

struct Expectation {
  std::string_view file;
  Outcome outcome;
  std::string_view why;
};

inline constexpr Expectation kListed[] = {
    // Numbers: read as the nearest 64-bit float; beyond the finite range is
    // refused, below it reads as zero.
    {"i_number_double_huge_neg_exp.json", Outcome::Accepted, "123.456e-789 underflows to 0"},
    {"i_number_huge_exp.json", Outcome::Refused, "0.4e006699... overflows"},
    {"i_number_neg_int_huge_exp.json", Outcome::Refused, "-1e+9999 overflows"},
    {"i_number_pos_double_huge_exp.json", Outcome::Refused, "1.5e+9999 overflows"},
    {"i_number_real_neg_overflow.json", Outcome::Refused, "-123123e100000 overflows"},
    {"i_number_real_pos_overflow.json", Outcome::Refused, "123123e100000 overflows"},
    {"i_number_real_underflow.json", Outcome::Accepted, "123e-10000000 underflows to 0"},
    {"i_number_too_big_neg_int.json", Outcome::Accepted, "a 30-digit integer is a finite float"},
    {"i_number_too_big_pos_int.json", Outcome::Accepted, "1e20 is a finite float"},
    {"i_number_very_big_negative_int.json", Outcome::Accepted,
     "a 48-digit integer is a finite float"},

    // Text: escaped lone surrogates and bytes that are not well-formed UTF-8
    // become U+FFFD; the text is still accepted.
    {"i_object_key_lone_2nd_surrogate.json", Outcome::Accepted,
     "lone low surrogate in a name -> U+FFFD"},
    {"i_string_1st_surrogate_but_2nd_missing.json", Outcome::Accepted,
     "lone high surrogate -> U+FFFD"},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", Outcome::Accepted,
     "high surrogate followed by a non-surrogate escape -> U+FFFD, then U+1234"},
    {"i_string_UTF-8_invalid_sequence.json", Outcome::Accepted, "broken byte -> U+FFFD"},
    {"i_string_UTF8_surrogate_U+D800.json", Outcome::Accepted,
     "encoded surrogate: three broken bytes"},
    {"i_string_incomplete_surrogate_and_escape_valid.json", Outcome::Accepted,
     "lone high surrogate -> U+FFFD"},
    {"i_string_incomplete_surrogate_pair.json", Outcome::Accepted, "lone high surrogate -> U+FFFD"},
    {"i_string_incomplete_surrogates_escape_valid.json", Outcome::Accepted,
     "two lone high surrogates"},
    {"i_string_invalid_lonely_surrogate.json", Outcome::Accepted, "lone high surrogate -> U+FFFD"},
    {"i_string_invalid_surrogate.json", Outcome::Accepted, "lone high surrogate -> U+FFFD"},
    {"i_string_invalid_utf-8.json", Outcome::Accepted, "byte 0xFF -> U+FFFD"},
    {"i_string_inverted_surrogates_U+1D11E.json", Outcome::Accepted, "low before high: two U+FFFD"},
    {"i_string_iso_latin_1.json", Outcome::Accepted, "Latin-1 byte -> U+FFFD"},
    {"i_string_lone_second_surrogate.json", Outcome::Accepted, "lone low surrogate -> U+FFFD"},
    {"i_string_lone_utf8_continuation_byte.json", Outcome::Accepted,
     "stray continuation byte -> U+FFFD"},
    {"i_string_not_in_unicode_range.json", Outcome::Accepted, "past U+10FFFF: four broken bytes"},
    {"i_string_overlong_sequence_2_bytes.json", Outcome::Accepted,
     "overlong form: two broken bytes"},
    {"i_string_overlong_sequence_6_bytes.json", Outcome::Accepted,
     "six-byte form: six broken bytes"},
    {"i_string_overlong_sequence_6_bytes_null.json", Outcome::Accepted,
     "six-byte form: six broken bytes"},
    {"i_string_truncated-utf-8.json", Outcome::Accepted, "cut sequence: two broken bytes"},

    // Other encodings and byte-order marks: only UTF-8 without a mark is
    // read, and a mark is not whitespace.
    {"i_string_UTF-16LE_with_BOM.json", Outcome::Refused, "byte 0xFF starts no value"},
    {"i_string_utf16BE_no_BOM.json", Outcome::Refused, "byte 0x00 starts no value"},
    {"i_string_utf16LE_no_BOM.json", Outcome::Refused, "byte 0x00 inside the array"},
    {"i_structure_UTF-8_BOM_empty_object.json", Outcome::Refused,
     "a byte-order mark is not whitespace"},

    // Nesting: up to 10000 levels are read.
    {"i_structure_500_nested_arrays.json", Outcome::Accepted,
     "500 levels (plus the enclosing ones)"},

    // Embedding: {}} is an object followed by a stray brace. Embedded, that
    // brace closes the enclosing object early and whatever follows the body's
    // one value is ignored, so the body is accepted.
    {"n_structure_object_followed_by_closing_object.json", Outcome::Accepted,
     "the stray brace closes the enclosing object; the rest is ignored"},
};

// Outcome for any corpus file name: a listed one, else by prefix.
constexpr Outcome expectedOutcome(std::string_view file) {
  for (const Expectation& e : kListed) {
    if (e.file == file) return e.outcome;
  }
  return file.starts_with("y_") ? Outcome::Accepted : Outcome::Refused;
}

}  // namespace tarnwel::json::conformance
