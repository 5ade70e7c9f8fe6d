// The setup program's own uninstaller: each setup program carries the
// uninstaller of its build as a resource, so that a solid package built
// behind it need not carry the same 50 KB again (feature 2 of version 3).
// The package then records only the uninstaller's size and SHA-256; the
// setup program installs its own copy when, and only when, both match.
//
// The resource (RCDATA SETUPKIT_OWN_UNINSTALLER_ID) is a raw LZMA2 stream
// whose content went through the x86 branch-call filter (start offset 0), as
// `xz --format=raw --x86 --lzma2=...` writes it, ending with its end marker
// at its last byte. The content is no larger than the record says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/Format.h"
#include "package/Lzma.h"

namespace setupkit {

// Dictionary bytes DecodeOwnUninstaller needs for an uninstaller of `size`.
size_t OwnUninstallerDictionaryBytes(uint32_t size);

// Decodes the resource's `n` bytes into out, which must take exactly `size`
// bytes: false unless the stream is sound, holds exactly `size` bytes and
// ends at its last byte. The decoder and the dictionary are the caller's.
bool DecodeOwnUninstaller(const uint8_t* packed, size_t n, uint8_t* out, uint32_t size, Lzma2Decoder& decoder,
                          uint8_t* dictionary, size_t dictionaryBytes);

// The same with work areas of its own, freed before it returns: the
// uninstaller in a new[] buffer of `size` bytes, or nullptr.
uint8_t* UnpackOwnUninstaller(const uint8_t* packed, size_t n, uint32_t size);

// Whether `bytes` are the uninstaller the package records: its size and
// SHA-256. False for a package without the feature.
bool IsRecordedUninstaller(const SetupPackage& pkg, const uint8_t* bytes, size_t n);

// For messages: why a package with the feature cannot be installed by this
// setup program.
extern const char kOtherSetupProgram[];

}  // namespace setupkit
