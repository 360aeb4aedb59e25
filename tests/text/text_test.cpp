/*
 * Pins down how the text helpers treat Unicode, mostly through tables of inputs and expected
 * results. Single code points are classified first, then whole UTF-8 strings are trimmed, folded,
 * case-mapped, decoded, repaired and measured. Non-ASCII text is spelled as byte escapes, so the
 * expectations do not depend on the encoding of the source. The tests share no state and need no
 * order.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

namespace quillmere::text {
namespace {

TEST(WhiteSpace, SetIsTheSystemsOwn) {
  struct Case {
    char32_t cp;
    bool white;
  };
  // The separators 0x1C and 0x1F and the no-break spaces 0xA0, 0x2007 and 0x202F count as white,
  // while the zero-width 0x200B and 0xFEFF do not. A set taken from C's isspace or from Unicode's
  // White_Space property would fail some rows.
  const Case cases[] = {
      {U' ', true},    {U'\t', true},  {U'\n', true},   {U'\v', true},   {U'\f', true},
      {U'\r', true},   {0x1C, true},   {0x1F, true},    {0x85, true},    {0xA0, true},
      {0x1680, true},  {0x2007, true}, {0x2028, true},  {0x2029, true},  {0x202F, true},
      {0x3000, true},  {0x1B, false},  {0x200B, false}, {0xFEFF, false}, {U'a', false},
      {0x180E, false}, {0x00, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_white_space(c.cp), c.white) << std::hex << static_cast<unsigned>(c.cp);
  }
}

TEST(DecimalDigit, IsUnicodeNd) {
  EXPECT_TRUE(is_decimal_digit(U'7'));
  EXPECT_TRUE(is_decimal_digit(0x0663));   // Arabic-Indic three
  EXPECT_TRUE(is_decimal_digit(0xFF17));   // fullwidth seven
  EXPECT_TRUE(is_decimal_digit(0x09E9));   // Bengali three
  EXPECT_FALSE(is_decimal_digit(0x00B2));  // superscript two is No, not Nd
  EXPECT_FALSE(is_decimal_digit(0x2167));  // Roman numeral eight
  EXPECT_FALSE(is_decimal_digit(U'x'));
}

TEST(WordCharacter, IsALetterMarkOrNumberOfAnyScript) {
  // Wider than is_decimal_digit: superscript two, 0x00B2, is refused there but accepted here, and
  // so is the combining accent 0x0301, which is a mark and no letter.
  for (const char32_t cp : {U'a', U'Z', U'0', char32_t{0x00E9}, char32_t{0x0301}, char32_t{0x0663},
                            char32_t{0x00B2}, char32_t{0x0995}}) {
    EXPECT_TRUE(is_word_character(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  for (const char32_t cp : {U' ', U'-', U'#', U'.', U'\'', char32_t{0x00B0}, char32_t{0x2019},
                            char32_t{0x00A0}, char32_t{0x20AC}}) {
    EXPECT_FALSE(is_word_character(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Trim, RemovesWhiteSpaceAtBothEndsOnly) {
  // A malformed byte is not white space, so it also shields the blank beside it: in "x \xC3" the
  // blank is no longer at the end and stays.
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\xC2\xA0\tValue\xE2\x80\xA8", "Value"},  // no-break space, tab, line separator
      {"\x1C"
       "x\x1F",
       "x"},
      {" \n\t ", ""},
      {"", ""},
      {"a\n\nb", "a\n\nb"},
      {"x \xC3", "x \xC3"},  // a stray lead byte at the end is kept, not over-read
      {"\x80 y", "\x80 y"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << in;
}

TEST(NormalizeLabel, FoldsEveryWhiteSpaceRunToOneBlank) {
  // A run may mix kinds of white space: the no-break space and the blank after "Working" become
  // one blank together.
  const std::pair<std::string, std::string> cases[] = {
      {"  Boiler\nMake  ", "Boiler Make"},
      {"Working\xC2\xA0 Pressure\t(bar)", "Working Pressure (bar)"},
      {"a\r\n\r\nb", "a b"},
      {" \t ", ""},
      {"Reg.\xE3\x80\x80No.", "Reg. No."},  // ideographic space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_label(in), out) << in;
}

TEST(CaseMapping, IsFullAndLocaleIndependent) {
  // The result may be longer than the input: six characters become seven. The literal is split
  // because the "e" would otherwise be read as a further hex digit of the escape.
  EXPECT_EQ(to_upper("stra\xC3\x9F"
                     "e"),
            "STRASSE");
  EXPECT_EQ(to_lower("FACTORY ID"), "factory id");
  // The capital sigma ending the word becomes CF 82, not the CF 83 used inside words, so the
  // mapping must look at neighbouring characters.
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // final sigma
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");   // dotted capital I
  EXPECT_EQ(to_upper("boiler safety report"), "BOILER SAFETY REPORT");
  EXPECT_EQ(fold_case("Stra\xC3\x9F"
                      "E"),
            fold_case("STRASSE"));
}

TEST(Utf8, InvalidBytesDecodeAsOneReplacementEach) {
  struct Case {
    std::string bytes;
    char32_t cp;
    std::size_t length;
  };
  // A bad sequence has length 1 however many of its bytes looked right, so a caller stepping by
  // length judges the next byte afresh.
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x94\xA5", 0x1F525, 4},
      {"\xC3", REPLACEMENT_CHARACTER, 1},              // truncated at the end of the buffer
      {"\xE2\x82", REPLACEMENT_CHARACTER, 1},          // truncated
      {"\xC0\xAF", REPLACEMENT_CHARACTER, 1},          // overlong
      {"\xE0\x80\xAF", REPLACEMENT_CHARACTER, 1},      // overlong
      {"\xED\xA0\x80", REPLACEMENT_CHARACTER, 1},      // surrogate
      {"\xF4\x90\x80\x80", REPLACEMENT_CHARACTER, 1},  // past U+10FFFF
      {"\x80", REPLACEMENT_CHARACTER, 1},              // lone continuation byte
      {"\xC3(", REPLACEMENT_CHARACTER, 1},             // bad continuation
  };
  for (const auto& c : cases) {
    const Decoded d = decode_utf8(c.bytes, 0);
    EXPECT_EQ(d.code_point, c.cp) << c.bytes;
    EXPECT_EQ(d.length, c.length) << c.bytes;
  }
}

TEST(Utf8, MakeValidReplacesOnlyInvalidBytes) {
  EXPECT_EQ(make_valid_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(make_valid_utf8("a\xFF"
                            "b"),
            "a\xEF\xBF\xBD"
            "b");
  // Two bytes of a cut-off three-byte character give two replacements, following decode_utf8's
  // length of 1 for invalid input.
  EXPECT_EQ(make_valid_utf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(make_valid_utf8("\xEF\xBF\xBD"), "\xEF\xBF\xBD");
  EXPECT_TRUE(is_valid_utf8(make_valid_utf8("\xF0\x9F\x94")));
  EXPECT_FALSE(is_valid_utf8("\xF0\x9F\x94"));
}

TEST(Utf8, Utf16LengthCountsAstralCharactersTwice) {
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("\xC3\xA9\xE2\x82\xAC"), 2u);
  EXPECT_EQ(utf16_length("\xF0\x9F\x94\xA5"), 2u);
}

// What a label looks like after a spreadsheet application opened a UTF-8 file as
// Windows-1252 and saved it as UTF-8 again (Python's cp1252 codec gives the same texts).
TEST(Utf8, MisreadAsWindows1252) {
  // Each UTF-8 byte is taken as one Windows-1252 character and encoded again: E2 80 99 reads as
  // U+00E2, U+20AC and U+2122, so three bytes become eight.
  const std::pair<std::string, std::string> cases[] = {
      {"Inspector\xE2\x80\x99s", "Inspector\xC3\xA2\xE2\x82\xAC\xE2\x84\xA2s"},
      {"caf\xC3\xA9", "caf\xC3\x83\xC2\xA9"},
      {"\xC3\x85kerlund", "\xC3\x83\xE2\x80\xA6kerlund"},  // 0x85 is the ellipsis
      {"\xC3\x9D", "\xC3\x83\xC2\x9D"},                    // 0x9D is undefined: U+009D
      {"plain ASCII", "plain ASCII"},
  };
  for (const auto& [utf8, misread] : cases) EXPECT_EQ(as_misread_windows_1252(utf8), misread);
}

TEST(Paths, RoundTripThroughUtf8) {
  const std::string name = "reports/Bo\xC3\xAEler 1.docx";
  EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
}

}  // namespace
}  // namespace quillmere::text
