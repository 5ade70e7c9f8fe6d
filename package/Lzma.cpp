/*
 * Decodes an LZMA2 stream piece by piece, with all progress held in members so that a call can
 * stop when input or output room runs out. Init must come first; Decode then alternates Deliver,
 * which hands finished bytes to the caller, with Step, which advances a state machine over chunk
 * headers and bodies. A compressed chunk is gathered whole before DecodeSymbols expands it through
 * the range coder into the dictionary, while a stored chunk is copied straight in. The dictionary
 * is a ring serving both as match history and as the source for delivery, optionally through a
 * staged x86 filter. The first failure is kept in status_ and ends all further work.
 */
#include "package/Lzma.h"

#include <cstring>

namespace setupkit {

namespace {

// Range coder: 11-bit probabilities that move by 1/32 of the distance to the
// bound; the range is kept at 2^24 or more by shifting in one code byte.
constexpr uint32_t kTopValue = 1u << 24;
constexpr uint32_t kProbBits = 11;
constexpr uint32_t kProbOne = 1u << kProbBits;
constexpr uint32_t kMoveBits = 5;

constexpr uint32_t kStates = 12;
constexpr uint32_t kLiteralStates = 7;  // states after a literal; above, after a match
constexpr uint32_t kPosStatesMax = 16;
constexpr uint32_t kMinMatch = 2;
constexpr uint32_t kEndPosModel = 14;  // distance slots from here on code their low 4 bits with kAlign

// Length coder: a choice bit, a second choice bit, 8 short lengths per
// position state, 8 middle ones per position state and 256 long ones.
constexpr uint32_t kLenChoice = 0;
constexpr uint32_t kLenChoice2 = 1;
constexpr uint32_t kLenLow = 2;
// The offsets work out as 2 for the short lengths, 130 for the middle ones, 258 for the long ones
// and 514 counters in total.
constexpr uint32_t kLenMid = kLenLow + kPosStatesMax * 8;
constexpr uint32_t kLenHigh = kLenMid + kPosStatesMax * 8;
constexpr uint32_t kLenProbs = kLenHigh + 256;

// The probabilities as one flat array of 16-bit counters.
constexpr uint32_t kIsMatch = 0;  // [state][posState]
constexpr uint32_t kIsRep = kIsMatch + kStates * kPosStatesMax;
constexpr uint32_t kIsRepG0 = kIsRep + kStates;
constexpr uint32_t kIsRepG1 = kIsRepG0 + kStates;
constexpr uint32_t kIsRepG2 = kIsRepG1 + kStates;
constexpr uint32_t kIsRep0Long = kIsRepG2 + kStates;  // [state][posState]
constexpr uint32_t kPosSlot = kIsRep0Long + kStates * kPosStatesMax;  // [min(len - 2, 3)][64]
constexpr uint32_t kSpecPos = kPosSlot + 4 * 64;  // reverse trees of slots 4..13, from index 1
// A tree starts at the slot's base distance minus the slot. Slot 4 gives 4 - 4 = 0, and slot 13
// gives 96 - 13 = 83 plus a node of at most 31, so the highest index is 114 and 115 entries are
// enough.
constexpr uint32_t kAlign = kSpecPos + 115;
constexpr uint32_t kMatchLen = kAlign + 16;
constexpr uint32_t kRepLen = kMatchLen + kLenProbs;
constexpr uint32_t kLiteral = kRepLen + kLenProbs;  // 0x300 per literal context
// Each offset builds on the one before it, so a changed size anywhere above moves the literal
// tables and trips this check.
static_assert(kLiteral == 1847, "probability layout");

// A working copy of the coder's state for DecodeSymbols, which loads it from the members and
// stores it back. Reads through in are not checked here: the caller compares it with the chunk end
// between symbols and relies on the slack after the chunk within one.
struct RangeDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;

  // Normalising after each bit leaves the code pointer exactly at the bytes
  // the encoder wrote for the symbols so far, which the chunk end checks.
  inline void Normalize() {
    // One byte is enough. Counters stay between 31 and 2017, so a range of at least 2^24 never
    // shrinks below 2^16 in one bit, and a shift by 8 restores the minimum.
    if (range < kTopValue) {
      range <<= 8;
      code = (code << 8) | *in++;
    }
  }
  // Splits the range in proportion to the counter, which is the chance of a 0 bit, and adapts the
  // counter to the result. From 1024, a 0 bit moves it to 1024 + 32 = 1056 and a 1 bit to 1024 -
  // 32 = 992. The rounding of the shift keeps it from reaching 0 or 2048, where one of the two
  // bits could no longer be coded.
  inline uint32_t Bit(uint16_t* p) {
    const uint32_t prob = *p;
    const uint32_t bound = (range >> kProbBits) * prob;
    uint32_t bit;
    if (code < bound) {
      range = bound;
      *p = static_cast<uint16_t>(prob + ((kProbOne - prob) >> kMoveBits));
      bit = 0;
    } else {
      range -= bound;
      code -= bound;
      *p = static_cast<uint16_t>(prob - (prob >> kMoveBits));
      bit = 1;
    }
    Normalize();
    return bit;
  }
  // Reads the highest bit first. The leading 1 in m makes each bit prefix a distinct node index,
  // and is subtracted at the end: bits 1, 0, 1 take m through 3, 6 and 13, and 13 - 8 = 5.
  inline uint32_t Tree(uint16_t* p, uint32_t bits) {
    uint32_t m = 1;
    for (uint32_t i = 0; i < bits; ++i) m = (m << 1) | Bit(p + m);
    return m - (1u << bits);
  }
  // Walks the same kind of tree but takes the first bit as the lowest, so bits 1, 1, 0 give 3
  // rather than 6.
  inline uint32_t ReverseTree(uint16_t* p, uint32_t bits) {
    uint32_t m = 1, value = 0;
    for (uint32_t i = 0; i < bits; ++i) {
      const uint32_t bit = Bit(p + m);
      m = (m << 1) | bit;
      value |= bit << i;
    }
    return value;
  }
  // Bits of equal probability. A code at or above the range (only a damaged
  // stream has one) gives 0 bits whenever the subtraction wraps, as the
  // encoder's counterpart defines it.
  inline uint32_t Direct(uint32_t bits) {
    // The loop runs before it tests, so bits must be at least 1. The one caller passes 2 or more,
    // because slots below kEndPosModel go elsewhere.
    uint32_t value = 0;
    do {
      range >>= 1;
      code -= range;
      // All ones if the subtraction went below zero, which adds the range back and appends a 0
      // bit; otherwise zero, which keeps the difference and appends a 1 bit.
      const uint32_t mask = 0u - (code >> 31);
      code += range & mask;
      value = (value << 1) + (mask + 1);
      Normalize();
    } while (--bits);
    return value;
  }
  // Returns 0 to 7, 8 to 15 or 16 to 271. The caller adds kMinMatch later, since the raw value
  // also selects the distance slot table.
  inline uint32_t Length(uint16_t* p, uint32_t posState) {
    if (!Bit(p + kLenChoice)) return Tree(p + kLenLow + posState * 8, 3);
    if (!Bit(p + kLenChoice2)) return 8 + Tree(p + kLenMid + posState * 8, 3);
    return 16 + Tree(p + kLenHigh, 8);
  }
};

// The state remembers the kinds of the latest symbols. Three literals in a row lead from any match
// state back to 0, for example 7, 4, 1, 0 or 11, 5, 2, 0.
inline uint32_t StateAfterLiteral(uint32_t s) { return s < 4 ? 0 : s < 10 ? s - 3 : s - 6; }
inline uint32_t StateAfterMatch(uint32_t s) { return s < kLiteralStates ? 7 : 10; }
inline uint32_t StateAfterRep(uint32_t s) { return s < kLiteralStates ? 8 : 11; }
inline uint32_t StateAfterShortRep(uint32_t s) { return s < kLiteralStates ? 9 : 11; }

}  // namespace

const char* LzmaStatusText(LzmaStatus status) {
  switch (status) {
    case LzmaStatus::kOk: return "ok";
    case LzmaStatus::kStreamEnd: return "end of stream";
    case LzmaStatus::kBadDictionaryByte: return "dictionary size byte is above 40";
    case LzmaStatus::kDictionaryTooSmall: return "dictionary buffer is smaller than the stream needs";
    case LzmaStatus::kBadControl: return "chunk header byte has no meaning";
    case LzmaStatus::kMissingDictionaryReset: return "first chunk does not reset the dictionary";
    case LzmaStatus::kMissingProperties: return "chunk after a dictionary reset has no properties";
    case LzmaStatus::kBadProperties: return "literal and position settings are out of range";
    case LzmaStatus::kBadRangeStart: return "chunk code does not start like range code";
    case LzmaStatus::kDistanceTooFar: return "match refers to data before the dictionary";
    case LzmaStatus::kMatchPastChunk: return "match runs past the end of its chunk";
    case LzmaStatus::kChunkCodeMismatch: return "chunk code does not end at its packed size";
    case LzmaStatus::kPastExpectedSize: return "stream holds more data than expected";
    case LzmaStatus::kShortOfExpectedSize: return "stream ends before the expected size";
    case LzmaStatus::kTruncated: return "stream is cut short";
  }
  // Reached when the value matches none of the cases, such as an integer cast to the enum.
  return "unknown damage";
}

// Sizes alternate between 2 and 3 times a power of two: byte 0 gives 2 << 11 = 4096 and byte 1
// gives 3 << 11 = 6144. The highest byte needs its own case because the formula would overflow 32
// bits. Zero marks an invalid byte.
uint32_t Lzma2Decoder::DictionarySize(uint8_t dictionaryByte) {
  if (dictionaryByte > kMaxDictionaryByte) return 0;
  if (dictionaryByte == kMaxDictionaryByte) return 0xFFFFFFFFu;
  return (2u | (dictionaryByte & 1u)) << (dictionaryByte / 2 + 11);
}

// Tells how large a buffer Init will demand. A match cannot reach back further than the whole
// output, so a small expected size lowers the need: 100 bytes with a 4096-byte dictionary give 112
// after rounding up to 16. An expected size of 0 still gives 16, leaving 0 to mean an invalid
// byte.
uint64_t Lzma2Decoder::DictionaryBytes(uint8_t dictionaryByte, uint64_t expectedSize) {
  uint64_t size = DictionarySize(dictionaryByte);
  if (size == 0) return 0;
  if (expectedSize < size) size = expectedSize;
  size = (size + 15) & ~uint64_t{15};
  return size < 16 ? 16 : size;
}

// Puts every part of the decoder back to its start, so the same object can take on another stream.
// The dictionary memory stays the caller's and must outlive the decoding.
LzmaStatus Lzma2Decoder::Init(uint8_t dictionaryByte, bool x86, uint8_t* dictionary, size_t capacity,
                              uint64_t expectedSize) {
  status_ = LzmaStatus::kOk;
  seq_ = Seq::kControl;
  needDictionaryReset_ = true;
  needProperties_ = true;
  x86_ = x86;
  dict_ = dictionary;
  // A multiple of 16 keeps the low four bits of the position running on evenly when pos_ wraps to
  // 0. The position masks for literals and matches, at most 15, depend on that.
  dictBuffer_ = capacity & ~size_t{15};
  pos_ = delivered_ = 0;
  full_ = 0;
  expected_ = expectedSize;
  decoded_ = produced_ = 0;
  unpacked_ = packed_ = gathered_ = 0;
  pendingLen_ = 0;
  filter_.Reset();
  stageOut_ = stageReady_ = stageEnd_ = 0;
  dictSize_ = DictionarySize(dictionaryByte);
  if (dictSize_ == 0) return Fail(LzmaStatus::kBadDictionaryByte);
  const uint64_t need = DictionaryBytes(dictionaryByte, expectedSize);
  if (dictionary == nullptr || dictBuffer_ < need) return Fail(LzmaStatus::kDictionaryTooSmall);
  return status_;
}

// The literal table size depends on lc_ and lp_, so both must be set before this call. Every
// counter starts at even odds, and the four distances start at 0, which means one byte back. The
// dictionary contents and full_ are left alone.
void Lzma2Decoder::ResetState() {
  const uint32_t count = kLiteral + (0x300u << (lc_ + lp_));
  for (uint32_t i = 0; i < count; ++i) probs_[i] = kProbOne / 2;
  state_ = 0;
  rep_[0] = rep_[1] = rep_[2] = rep_[3] = 0;
  pendingLen_ = 0;
}

// Accounts for bytes of stored chunks; DecodeSymbols and Step do the same for compressed ones. The
// sum is taken in 64 bits so that it cannot wrap before being capped at the dictionary size.
void Lzma2Decoder::Produced(size_t n) {
  const uint64_t full = static_cast<uint64_t>(full_) + n;
  full_ = full > dictSize_ ? dictSize_ : static_cast<uint32_t>(full);
  decoded_ += n;
}

bool Lzma2Decoder::StartChunk() {
  // Range code opens with a zero byte and four bytes of initial code, highest first, so a shorter
  // chunk cannot be started.
  if (packed_ < 5 || chunk_[0] != 0) {
    Fail(LzmaStatus::kBadRangeStart);
    return false;
  }
  range_ = 0xFFFFFFFFu;
  code_ = static_cast<uint32_t>(chunk_[1]) << 24 | static_cast<uint32_t>(chunk_[2]) << 16 |
          static_cast<uint32_t>(chunk_[3]) << 8 | chunk_[4];
  codePos_ = 5;
  return true;
}

// Decodes symbols into the dictionary until pos_ reaches limit (at most the
// buffer's end and the chunk's end). A match cut by the limit goes on in the
// next call from pendingLen_.
bool Lzma2Decoder::DecodeSymbols(size_t limit) {
  // The hot state lives in locals during the loop and is written back at the end on success and
  // failure alike.
  uint8_t* const dict = dict_;
  const size_t buffer = dictBuffer_;
  size_t pos = pos_;
  uint32_t full = full_;
  const uint32_t dictSize = dictSize_;
  uint32_t state = state_;
  uint32_t rep0 = rep_[0], rep1 = rep_[1], rep2 = rep_[2], rep3 = rep_[3];
  uint16_t* const probs = probs_;
  const uint8_t* const codeEnd = chunk_ + packed_;
  RangeDecoder rc{range_, code_, chunk_ + codePos_};
  bool ok = true;

  // full grows with each byte until it reaches the dictionary size.
  auto grow = [&](uint32_t n) {
    full = dictSize - full > n ? full + n : dictSize;
  };
  auto copy = [&](uint32_t len) {
    // Distances are stored less one, and a source before the buffer's start wraps to its end: with
    // pos 3, rep0 5 and a buffer of 16, the source is 3 + 16 - 5 - 1 = 13.
    size_t src = pos > rep0 ? pos - rep0 - 1 : pos + buffer - rep0 - 1;
    // One memcpy when source and destination do not overlap in the ring.
    if (src < pos ? src + len <= pos : src + len <= buffer && pos + len <= src) {
      std::memcpy(dict + pos, dict + src, len);
      pos += len;
    } else {
      // An overlapping match has to read bytes it has just written: rep0 of 0 with length 5
      // repeats the last byte five times. Only the source needs wrapping, as the limit keeps pos
      // inside the buffer.
      for (uint32_t i = 0; i < len; ++i) {
        dict[pos++] = dict[src++];
        if (src == buffer) src = 0;
      }
    }
    grow(len);
  };

  // rep_[0] still holds the distance of the cut match, so copying can resume without reading any
  // code.
  if (pendingLen_ != 0) {
    const uint32_t len = limit - pos < pendingLen_ ? static_cast<uint32_t>(limit - pos) : pendingLen_;
    copy(len);
    pendingLen_ -= len;
  }

  while (pos < limit) {
    // Standing exactly at the end is allowed, since the last symbols may be decoded from bits
    // already taken into the code.
    if (rc.in > codeEnd) {
      ok = false;
      status_ = LzmaStatus::kChunkCodeMismatch;
      break;
    }
    const uint32_t posState = static_cast<uint32_t>(pos) & pbMask_;
    if (!rc.Bit(probs + kIsMatch + state * kPosStatesMax + posState)) {
      // The first byte of a dictionary has no predecessor and uses 0; after a wrap the predecessor
      // is the last byte of the buffer.
      const uint32_t prev = full == 0 ? 0 : dict[pos == 0 ? buffer - 1 : pos - 1];
      // The context joins the low lp bits of the position with the top lc bits of the previous
      // byte. With lc 3 and lp 0, a previous byte of 0x61 selects context 3, at offset 0x900.
      uint16_t* const lit =
          probs + kLiteral + 0x300 * ((((static_cast<uint32_t>(pos) & lpMask_) << lc_) + (prev >> (8 - lc_))));
      uint32_t symbol = 1;
      if (state < kLiteralStates) {
        do symbol = (symbol << 1) | rc.Bit(lit + symbol);
        while (symbol < 0x100);
      } else {
        // After a match the byte at rep0 predicts this one until they differ.
        uint32_t match = dict[pos > rep0 ? pos - rep0 - 1 : pos + buffer - rep0 - 1];
        do {
          const uint32_t matchBit = (match >> 7) & 1;
          match <<= 1;
          // A literal context holds three tables of 0x100 counters: the plain one, then one for a
          // predicted 0 bit and one for a predicted 1. After the first wrong prediction the
          // remaining bits use the plain one.
          const uint32_t bit = rc.Bit(lit + 0x100 + (matchBit << 8) + symbol);
          symbol = (symbol << 1) | bit;
          if (bit != matchBit) break;
        } while (symbol < 0x100);
        while (symbol < 0x100) symbol = (symbol << 1) | rc.Bit(lit + symbol);
      }
      // The cast drops the leading 1 that marked the tree position in bit 8.
      dict[pos++] = static_cast<uint8_t>(symbol);
      grow(1);
      state = StateAfterLiteral(state);
      continue;
    }

    uint32_t len;
    if (rc.Bit(probs + kIsRep + state)) {
      if (full == 0) {  // a repeat before any byte of this dictionary
        ok = false;
        status_ = LzmaStatus::kDistanceTooFar;
        break;
      }
      if (!rc.Bit(probs + kIsRepG0 + state)) {
        if (!rc.Bit(probs + kIsRep0Long + state * kPosStatesMax + posState)) {
          state = StateAfterShortRep(state);
          // The short repeat copies a single byte from the latest distance and carries no length.
          dict[pos] = dict[pos > rep0 ? pos - rep0 - 1 : pos + buffer - rep0 - 1];
          ++pos;
          grow(1);
          continue;
        }
      } else {
        // The chosen distance moves to the front and those before it shift down, so picking the
        // third of a, b, c, d leaves c, a, b, d.
        uint32_t distance;
        if (!rc.Bit(probs + kIsRepG1 + state)) {
          distance = rep1;
        } else {
          if (!rc.Bit(probs + kIsRepG2 + state)) {
            distance = rep2;
          } else {
            distance = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = distance;
      }
      len = rc.Length(probs + kRepLen, posState);
      state = StateAfterRep(state);
    } else {
      // A new distance pushes the older three down and drops the last.
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      len = rc.Length(probs + kMatchLen, posState);
      state = StateAfterMatch(state);
      // Lengths of 2, 3 and 4 have their own slot tables, and everything longer shares the fourth.
      const uint32_t slot = rc.Tree(probs + kPosSlot + (len < 3 ? len : 3) * 64, 6);
      if (slot < 4) {
        rep0 = slot;
      } else {
        // The slot gives the top two bits of the distance and how many lower bits follow. Slot 6
        // has base 2 << 2 = 8 and 2 more bits, covering 8 to 11. Slot 14 has base 128 and 6 more:
        // 2 of equal probability, then 4 from the align tree.
        const uint32_t direct = (slot >> 1) - 1;
        rep0 = (2 | (slot & 1)) << direct;
        if (slot < kEndPosModel) {
          rep0 += rc.ReverseTree(probs + kSpecPos + rep0 - slot, direct);
        } else {
          rep0 += rc.Direct(direct - 4) << 4;
          rep0 += rc.ReverseTree(probs + kAlign, 4);
        }
      }
      // Also refuses the end-of-payload marker (distance 2^32 - 1), which an
      // LZMA2 chunk may not hold: its size says where it ends.
      if (rep0 >= full) {
        ok = false;
        status_ = LzmaStatus::kDistanceTooFar;
        break;
      }
    }
    if (rep0 >= full) {  // a repeated distance from before a shorter dictionary
      ok = false;
      status_ = LzmaStatus::kDistanceTooFar;
      break;
    }
    len += kMinMatch;
    // At least 1, by the loop condition. A match of 10 with room for 4 copies 4 and leaves 6 in
    // pendingLen_, and the loop then ends because pos has reached the limit.
    const uint32_t room = static_cast<uint32_t>(limit - pos);
    if (len > room) {
      pendingLen_ = len - room;
      len = room;
    }
    copy(len);
  }
  // The check at the loop's top does not see an overrun by the last symbol.
  if (ok && rc.in > codeEnd) {
    ok = false;
    status_ = LzmaStatus::kChunkCodeMismatch;
  }

  pos_ = pos;
  full_ = full;
  state_ = state;
  rep_[0] = rep0;
  rep_[1] = rep1;
  rep_[2] = rep2;
  rep_[3] = rep3;
  range_ = rc.range;
  code_ = rc.code;
  codePos_ = static_cast<uint32_t>(rc.in - chunk_);
  return ok;
}

// Performs one transition. kInput and kOutput mean that nothing could be done without more input
// or room; kNothing covers progress and failure alike, so the caller has to look at status_. The
// room bounds how many bytes one call may add to the dictionary.
Lzma2Decoder::Need Lzma2Decoder::Step(LzmaBuffers& io, size_t room) {
  const size_t avail = io.inSize - io.inPos;
  switch (seq_) {
    case Seq::kControl: {
      if (avail == 0) return Need::kInput;
      const uint8_t c = io.in[io.inPos++];
      control_ = c;
      // Zero ends the stream, 0x01 is a stored chunk that resets the dictionary and 0x02 one that
      // does not. From 0x80 on the chunk is compressed: 0xA0 adds a state reset, 0xC0 new
      // properties as well, and 0xE0 a dictionary reset on top.
      if (c == 0x00) {
        seq_ = Seq::kEnd;
        if (expected_ != kUnknownSize && decoded_ != expected_) Fail(LzmaStatus::kShortOfExpectedSize);
        return Need::kNothing;
      }
      if (c >= 0xE0 || c == 0x01) {
        // Every byte decoded so far has been handed on: start the buffer afresh.
        needProperties_ = true;
        needDictionaryReset_ = false;
        pos_ = delivered_ = 0;
        full_ = 0;
      } else if (needDictionaryReset_) {
        Fail(LzmaStatus::kMissingDictionaryReset);
        return Need::kNothing;
      }
      if (c >= 0x80) {
        // The low five bits are bits 16 to 20 of the unpacked size less one, so a compressed chunk
        // yields at most 2 MiB.
        unpacked_ = static_cast<uint32_t>(c & 0x1F) << 16;
        if (c >= 0xC0) {
          needProperties_ = false;
        } else if (needProperties_) {
          Fail(LzmaStatus::kMissingProperties);
          return Need::kNothing;
        } else if (c >= 0xA0) {
          ResetState();
        }
      } else if (c > 0x02) {
        Fail(LzmaStatus::kBadControl);
        return Need::kNothing;
      } else {
        unpacked_ = 0;
      }
      seq_ = Seq::kUnpacked1;
      return Need::kNothing;
    }
    case Seq::kUnpacked1:
      if (avail == 0) return Need::kInput;
      unpacked_ += static_cast<uint32_t>(io.in[io.inPos++]) << 8;
      seq_ = Seq::kUnpacked2;
      return Need::kNothing;
    case Seq::kUnpacked2:
      if (avail == 0) return Need::kInput;
      unpacked_ += static_cast<uint32_t>(io.in[io.inPos++]) + 1;
      // Checking before the chunk is decoded keeps decoded_ within expected_, so the subtraction
      // cannot wrap. It also keeps matches inside a buffer that was sized by the expected output
      // rather than the full dictionary.
      if (expected_ != kUnknownSize && unpacked_ > expected_ - decoded_) {
        Fail(LzmaStatus::kPastExpectedSize);
        return Need::kNothing;
      }
      seq_ = control_ >= 0x80 ? Seq::kPacked1 : Seq::kCopy;
      return Need::kNothing;
    case Seq::kPacked1:
      if (avail == 0) return Need::kInput;
      packed_ = static_cast<uint32_t>(io.in[io.inPos++]) << 8;
      seq_ = Seq::kPacked2;
      return Need::kNothing;
    case Seq::kPacked2:
      if (avail == 0) return Need::kInput;
      packed_ += static_cast<uint32_t>(io.in[io.inPos++]) + 1;
      gathered_ = 0;
      seq_ = control_ >= 0xC0 ? Seq::kProperties : Seq::kGather;
      return Need::kNothing;
    case Seq::kProperties: {
      if (avail == 0) return Need::kInput;
      uint32_t b = io.in[io.inPos++];
      // The byte packs (pb * 5 + lp) * 9 + lc, so 224 is the largest valid value. For example, 93
      // unpacks to lc 3, lp 0 and pb 2.
      if (b > (4 * 5 + 4) * 9 + 8) {
        Fail(LzmaStatus::kBadProperties);
        return Need::kNothing;
      }
      const uint32_t lc = b % 9;
      b /= 9;
      const uint32_t lp = b % 5;
      const uint32_t pb = b / 5;
      // This limit caps the literal contexts at 16, which bounds the counters ResetState fills.
      if (lc + lp > 4) {
        Fail(LzmaStatus::kBadProperties);
        return Need::kNothing;
      }
      lc_ = lc;
      lp_ = lp;
      lpMask_ = (1u << lp) - 1;
      pbMask_ = (1u << pb) - 1;
      ResetState();
      seq_ = Seq::kGather;
      return Need::kNothing;
    }
    case Seq::kGather: {
      if (avail == 0) return Need::kInput;
      // The chunk may arrive over many calls; having it whole lets the range decoder run without
      // asking for input in the middle of a symbol.
      const uint32_t want = packed_ - gathered_;
      const uint32_t n = avail < want ? static_cast<uint32_t>(avail) : want;
      std::memcpy(chunk_ + gathered_, io.in + io.inPos, n);
      io.inPos += n;
      gathered_ += n;
      if (gathered_ == packed_) {
        // A damaged chunk's code may be read a little past its end before the
        // overrun is noticed: give it defined bytes there.
        std::memset(chunk_ + packed_, 0, kCodeSlack);
        if (!StartChunk()) return Need::kNothing;
        seq_ = Seq::kLzma;
      }
      return Need::kNothing;
    }
    case Seq::kLzma: {
      size_t n = dictBuffer_ - pos_;
      if (n > unpacked_) n = unpacked_;
      if (n > room) n = room;
      // Decode has already rewound a full buffer and unpacked_ is above zero in this state, so the
      // missing piece can only be output room.
      if (n == 0) return Need::kOutput;
      const size_t start = pos_;
      const bool ok = DecodeSymbols(start + n);
      // Bytes made before a failure are counted too, but Decode returns without delivering them.
      const size_t made = pos_ - start;
      unpacked_ -= static_cast<uint32_t>(made);
      decoded_ += made;
      if (!ok) return Need::kNothing;
      if (unpacked_ == 0) {
        // A sound chunk ends with no match left over, every packed byte used and a code of zero.
        if (pendingLen_ != 0) {
          Fail(LzmaStatus::kMatchPastChunk);
        } else if (codePos_ != packed_ || code_ != 0) {
          Fail(LzmaStatus::kChunkCodeMismatch);
        } else {
          seq_ = Seq::kControl;
        }
      }
      return Need::kNothing;
    }
    case Seq::kCopy: {
      size_t n = dictBuffer_ - pos_;
      if (n > unpacked_) n = unpacked_;
      if (n > room) n = room;
      if (n == 0) return Need::kOutput;
      if (avail == 0) return Need::kInput;
      if (n > avail) n = avail;
      // Stored bytes go through the dictionary as well, so that later matches can refer to them.
      std::memcpy(dict_ + pos_, io.in + io.inPos, n);
      io.inPos += n;
      pos_ += n;
      Produced(n);
      unpacked_ -= static_cast<uint32_t>(n);
      if (unpacked_ == 0) seq_ = Seq::kControl;
      return Need::kNothing;
    }
    case Seq::kEnd:
      return Need::kNothing;
  }
  return Need::kNothing;
}

// Hands on the bytes between delivered_ and pos_ as far as the caller's room allows. Without the
// filter they go straight from the dictionary, and a null io.out has them counted but not written.
void Lzma2Decoder::Deliver(LzmaBuffers& io) {
  if (!x86_) {
    size_t n = pos_ - delivered_;
    if (n > io.outSize - io.outPos) n = io.outSize - io.outPos;
    if (n == 0) return;
    if (io.out) std::memcpy(io.out + io.outPos, dict_ + delivered_, n);
    io.outPos += n;
    delivered_ += n;
    produced_ += n;
    return;
  }
  for (;;) {
    // The stage is split by stageOut_ <= stageReady_ <= stageEnd_: filtered bytes waiting for the
    // caller come first, then a tail the filter could not judge yet.
    size_t n = stageReady_ - stageOut_;
    if (n > io.outSize - io.outPos) n = io.outSize - io.outPos;
    if (n != 0) std::memcpy(io.out + io.outPos, stage_ + stageOut_, n);
    io.outPos += n;
    stageOut_ += static_cast<uint32_t>(n);
    produced_ += n;
    if (stageOut_ != stageReady_) return;  // the caller's room is used up
    // Keep the bytes still to be judged and take in more.
    const uint32_t keep = stageEnd_ - stageReady_;
    // Moving the tail to the front lets the filter see it again together with the bytes that
    // follow, for an instruction split between two fills.
    for (uint32_t i = 0; i < keep; ++i) stage_[i] = stage_[stageReady_ + i];  // at most 4 bytes
    stageOut_ = stageReady_ = 0;
    stageEnd_ = keep;
    n = pos_ - delivered_;
    if (n > kStageSize - stageEnd_) n = kStageSize - stageEnd_;
    if (n == 0) {
      // At the stream's end the last few bytes are final as they are.
      if (seq_ != Seq::kEnd || stageEnd_ == 0) return;
      stageReady_ = stageEnd_;
      continue;
    }
    std::memcpy(stage_ + stageEnd_, dict_ + delivered_, n);
    delivered_ += n;
    stageEnd_ += static_cast<uint32_t>(n);
    stageReady_ = static_cast<uint32_t>(filter_.Decode(stage_, stageEnd_));
  }
}

// Runs until input or room is lacking, the stream ends or something fails. kOk asks for another
// call with more of either. With inputEnds set, a lack of input becomes kTruncated; any other
// result is final and is returned again by later calls.
LzmaStatus Lzma2Decoder::Decode(LzmaBuffers& io, bool inputEnds) {
  if (status_ != LzmaStatus::kOk) return status_;
  for (;;) {
    Deliver(io);
    if (seq_ == Seq::kEnd) {
      // The end is reported once the last byte has been handed on; until then the caller gets kOk
      // and must come back with more room.
      if (delivered_ == pos_ && stageEnd_ == 0) status_ = LzmaStatus::kStreamEnd;
      return status_;
    }
    if (delivered_ != pos_) return status_;  // waiting for output room
    // Rewinding is possible only with everything delivered. full_ is kept, so the old bytes stay
    // reachable as match history until they are overwritten.
    if (pos_ == dictBuffer_) pos_ = delivered_ = 0;
    // With the filter, the free part of the stage is the bound; otherwise it is the caller's
    // remaining room.
    const size_t room = x86_ ? kStageSize - stageEnd_ : io.outSize - io.outPos;
    const Need need = Step(io, room);
    if (status_ != LzmaStatus::kOk) return status_;
    if (need == Need::kOutput) return status_;
    if (need == Need::kInput) return inputEnds ? Fail(LzmaStatus::kTruncated) : status_;
  }
}

}  // namespace setupkit
