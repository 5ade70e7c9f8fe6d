/*
 * Unpacks a compressed uninstaller and tells whether given bytes are the ones a package records.
 * UnpackOwnUninstaller allocates the work areas and hands them to DecodeOwnUninstaller, which
 * drives the decoder to its end marker. Decoding compares no hash, so a successful unpack does not
 * yet show a match; IsRecordedUninstaller answers that separately.
 */
#include "package/OwnUninstaller.h"

#include <cstring>

#include "package/Sha256.h"
#include "package/Solid.h"

namespace setupkit {

const char kOtherSetupProgram[] =
    "this package was built for another version of the setup program: its uninstaller is not the one this setup "
    "program carries";

size_t OwnUninstallerDictionaryBytes(uint32_t size) {
  return static_cast<size_t>(Lzma2Decoder::DictionaryBytes(SolidDictionaryByte(size), size));
}

bool DecodeOwnUninstaller(const uint8_t* packed, size_t n, uint8_t* out, uint32_t size, Lzma2Decoder& decoder,
                          uint8_t* dictionary, size_t dictionaryBytes) {
  // The dictionary byte and size must be those OwnUninstallerDictionaryBytes used, or Init may
  // refuse the dictionary as too small.
  if (decoder.Init(SolidDictionaryByte(size), true, dictionary, dictionaryBytes, size) != LzmaStatus::kOk)
    return false;
  LzmaBuffers io;
  io.in = packed;
  io.inSize = n;
  io.out = out;
  io.outSize = size;
  LzmaStatus st = LzmaStatus::kOk;
  // The decoder stops at the end marker; an output area that is full before
  // it leaves the marker to a call with no room.
  while (st == LzmaStatus::kOk) {
    const size_t before = io.inPos, wrote = io.outPos;
    st = decoder.Decode(io, true);
    // A kOk call that neither read nor wrote would repeat for ever, so it counts as failure.
    if (st == LzmaStatus::kOk && io.inPos == before && io.outPos == wrote) return false;
  }
  return st == LzmaStatus::kStreamEnd && io.outPos == size && io.inPos == n;
}

uint8_t* UnpackOwnUninstaller(const uint8_t* packed, size_t n, uint32_t size) {
  const size_t room = OwnUninstallerDictionaryBytes(size);
  uint8_t* out = new uint8_t[size ? size : 1];
  uint8_t* dictionary = out ? new uint8_t[room] : nullptr;
  Lzma2Decoder* decoder = dictionary ? new Lzma2Decoder : nullptr;
  const bool ok = decoder && DecodeOwnUninstaller(packed, n, out, size, *decoder, dictionary, room);
  delete decoder;
  delete[] dictionary;
  if (!ok) {
    delete[] out;
    return nullptr;
  }
  return out;
}

bool IsRecordedUninstaller(const SetupPackage& pkg, const uint8_t* bytes, size_t n) {
  // The sign is tested before the cast, which would turn a negative size into a huge count.
  if (!(pkg.solid.features & kSolidFeatureOwnUninstaller) || !bytes || pkg.uninstallerSize < 0 ||
      n != static_cast<size_t>(pkg.uninstallerSize))
    return false;
  uint8_t digest[kSha256Size];
  Sha256Of(bytes, n, digest);
  return std::memcmp(digest, pkg.solid.uninstallerHash, kSha256Size) == 0;
}

}  // namespace setupkit
