// Line breaking and line layout of the page texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rules/TextLayout.h"

namespace setupkit {
namespace {

struct Laid {
  std::vector<std::string> lines;
  std::vector<int32_t> tops;
  std::vector<int32_t> ends;  // offset after each line's last byte
};

// Lays out `text` with `limit` bytes per line, line height 10 and room for
// `maxLines` lines.
Laid Layout(const std::string& text, int32_t limit, int32_t maxLines = 100) {
  LineMetrics m;
  m.charsPerLine = limit;
  m.lineHeight = 10;
  m.lineCount = maxLines;
  struct Ctx {
    const std::string* text;
    Laid* out;
  };
  Laid out;
  Ctx ctx{&text, &out};
  LayoutWrappedText(
      text.c_str(), m,
      [](void* c, const TextLine& line) {
        Ctx* x = static_cast<Ctx*>(c);
        x->out->lines.push_back(x->text->substr(static_cast<size_t>(line.offset), static_cast<size_t>(line.length)));
        x->out->tops.push_back(line.y);
        x->out->ends.push_back(line.offset + line.length);
      },
      &ctx);
  return out;
}

using Lines = std::vector<std::string>;

// A GB2312 character (both bytes 0x80 or above) and a GBK one whose second
// byte is below 0x80.
const std::string kHan = "\xD6\xD0";     // 中
const std::string kLowTrail = "\x81\x40";

TEST(TextLayout, NewlinesEndLines) {
  struct Case {
    const char* name;
    std::string text;
    Lines lines;
  } cases[] = {
      {"three one-letter lines", "a\nb\nc", {"a", "b", "c"}},
      {"two newlines give an empty line", "a\n\nb", {"a", "", "b"}},
      {"a final newline adds nothing", "a\nb\n", {"a", "b"}},
      {"carriage returns belong to their line", "ab\r\ncd", {"ab\r", "cd"}},
      {"an empty text is one empty line", "", {""}},
      {"a newline alone is one empty line", "\n", {""}},
  };
  for (const Case& c : cases) {
    const Laid laid = Layout(c.text, 10);
    EXPECT_EQ(laid.lines, c.lines) << c.name;
    for (size_t k = 0; k < laid.tops.size(); ++k) EXPECT_EQ(laid.tops[k], static_cast<int32_t>(k) * 10) << c.name;
  }
}

TEST(TextLayout, AreaLimitsTheLines) {
  EXPECT_TRUE(Layout("a\nb\nc", 10, 0).lines.empty());  // lower than one line
  EXPECT_EQ(Layout("a\nb\nc\nd", 10, 2).lines, (Lines{"a", "b"}));
  EXPECT_EQ(Layout("aaaaaaaaaabbbbbbbbbbcc", 10, 2).lines, (Lines{"aaaaaaaaaa", "bbbbbbbbbb"}));
}

TEST(TextLayout, TwoByteCharactersAreNeverSplit) {
  struct Case {
    const char* name;
    std::string text;
    int32_t limit;
    Lines lines;
  } cases[] = {
      {"9 bytes and a character: the character starts the next line", std::string(9, 'x') + kHan, 10,
       {std::string(9, 'x'), kHan}},
      {"8 bytes and a character fit in 10", std::string(8, 'x') + kHan, 10, {std::string(8, 'x') + kHan}},
      {"a line of exactly the limit is drawn whole", std::string(10, 'x'), 10, {std::string(10, 'x')}},
      {"characters only", kHan + kHan + kHan, 4, {kHan + kHan, kHan}},
      {"odd limit with characters", kHan + kHan + kHan, 5, {kHan + kHan, kHan}},
      {"character then newline", kHan + "\n" + kHan, 10, {kHan, kHan}},
  };
  for (const Case& c : cases) EXPECT_EQ(Layout(c.text, c.limit).lines, c.lines) << c.name;
}

TEST(TextLayout, LowSecondBytesSkewTheCount) {
  // The second byte of this character is below 0x80 and counts as a single
  // byte, so at the limit the count is odd and the last byte scanned moves to
  // the next line, single-byte or not.
  EXPECT_EQ(Layout(kLowTrail + "abc", 4).lines, (Lines{kLowTrail + "a", "bc"}));
  // At the end of the text the same skew moves a final single byte to a line
  // of its own, where it is drawn.
  EXPECT_EQ(Layout(kLowTrail + "a", 10).lines, (Lines{kLowTrail, "a"}));
}

TEST(TextLayout, HalfACharacterAtTheEndEndsTheText) {
  // A lead byte with nothing after it would be carried to a new line again
  // and again and fill the whole area with empty lines; it is dropped.
  const std::string text = "ab" + std::string("\xD6");
  const Laid laid = Layout(text, 10, 50);
  EXPECT_EQ(laid.lines, (Lines{"ab"}));
  EXPECT_EQ(Layout("\xD6", 10, 50).lines, (Lines{""}));
  // The same at the limit of a full line.
  EXPECT_EQ(Layout(std::string(9, 'x') + "\xD6", 10, 50).lines, (Lines{std::string(9, 'x')}));
}

TEST(TextLayout, LinesTooNarrowForACharacterStillProgress) {
  // One byte per line cannot hold a two-byte character: it is put on its line
  // whole instead of being carried for ever.
  EXPECT_EQ(Layout(kHan + "a" + kHan, 1, 50).lines, (Lines{kHan, "a", kHan}));
  // No room at all: nothing can be drawn and the layout stops at once.
  EXPECT_EQ(Layout("abc", 0, 50).lines, (Lines{""}));
}

TEST(TextLayout, FindLineBreakReportsTheNextLine) {
  int32_t n = -1;
  const char* text = "abc\ndef";
  EXPECT_EQ(FindLineBreak(text, 7, 10, &n), text + 4);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(FindLineBreak(text + 4, 3, 10, &n), nullptr);
  EXPECT_EQ(n, 3);
  const char* cut = "abcdef";
  EXPECT_EQ(FindLineBreak(cut, 6, 4, &n), cut + 4);
  EXPECT_EQ(n, 4);
}

// Random texts of letters, newlines, GB2312 characters, low-trail characters
// and stray high bytes: the layout always ends, keeps every byte in order and
// keeps lines within the limit, except for a character wider than a one-byte
// line. In texts of letters and GB2312 characters alone, no line ends inside
// a character.
TEST(TextLayout, RandomTexts) {
  std::mt19937 rng(20240501);
  const std::string pieces[] = {"a", "b", " ", "\n", "\r\n", kHan, "\xB0\xA1", kLowTrail, "\xFE"};
  const size_t clean = 7;  // the pieces before kLowTrail
  for (int round = 0; round < 4000; ++round) {
    const bool mixed = round % 2;
    std::string text;
    std::vector<bool> inside;  // byte i is the second byte of a GB2312 character
    const int parts = static_cast<int>(rng() % 40);
    for (int i = 0; i < parts; ++i) {
      const std::string& p = pieces[rng() % (mixed ? sizeof pieces / sizeof pieces[0] : clean)];
      for (size_t k = 0; k < p.size(); ++k) inside.push_back(p.size() == 2 && (p == kHan || p == "\xB0\xA1") && k == 1);
      text += p;
    }
    const int32_t limit = static_cast<int32_t>(rng() % 12);
    const Laid laid = Layout(text, limit, 1000);
    ASSERT_LT(laid.lines.size(), 1000u) << "no end for limit " << limit;
    if (limit == 0) continue;
    // Joined, the lines are the text without its newlines; only a final lone
    // high byte may be missing.
    std::string joined, expected;
    for (const std::string& l : laid.lines) joined += l;
    for (char c : text)
      if (c != '\n') expected += c;
    if (joined.size() + 1 == expected.size()) expected.pop_back();
    ASSERT_EQ(joined, expected) << "limit " << limit;
    for (const std::string& l : laid.lines) EXPECT_LE(l.size(), static_cast<size_t>(limit < 2 ? 2 : limit));
    if (!mixed) {
      for (int32_t end : laid.ends) {
        if (end < static_cast<int32_t>(text.size())) {
          EXPECT_FALSE(inside[static_cast<size_t>(end)]) << "split at " << end;
        }
      }
    }
  }
}

TEST(TextLayout, LineMetrics) {
  struct Case {
    int32_t w, h, ave, height;
    float spacing;
    LineMetrics want;
  } cases[] = {
      {405, 190, 6, 16, 1.5f, {67, 24, 7}},
      {100, 100, 7, 13, 1.5f, {14, 19, 5}},  // 19.5 truncated
      {100, 18, 7, 13, 1.5f, {14, 19, 0}},   // lower than a line
      {100, 100, 0, 13, 1.5f, {0, 19, 5}},   // no width: nothing fits a line
      {100, 100, 7, 0, 1.5f, {14, 0, 0}},    // no height: no lines
      {-5, -5, 7, 13, 1.5f, {0, 19, 0}},
  };
  for (const Case& c : cases) {
    const LineMetrics m = ComputeLineMetrics(c.w, c.h, c.ave, c.height, c.spacing);
    EXPECT_EQ(m.charsPerLine, c.want.charsPerLine);
    EXPECT_EQ(m.lineHeight, c.want.lineHeight);
    EXPECT_EQ(m.lineCount, c.want.lineCount);
  }
}

}  // namespace
}  // namespace setupkit
