// Making packages for tests and benchmarks: the small pieces that every
// builder of a test product needs around the package writer (package/Writer):
// text in code page 936, stored times, generated contents, and writing the
// package or a setup executable (a minimal stub and the package) to disk.
//
// The builders that use it: tests/engine/fixture/make_fixture.cpp,
// tests/ui/make_test_setup.cpp, tests/uninstall/make_package.cpp and
// bench/make_typical_package.cpp. Their outputs are compared byte for byte
// by the tests that run on them, so a helper here never changes its bytes.
#pragma once

#include <cstdint>
#include <string>

#include "package/Format.h"
#include "package/Writer.h"

namespace setupkit::testing {

// UTF-8 text as code page 936, as packages store it. Text that does not
// convert is a mistake in the builder: it says so and exits with status 2.
std::string Cp936(const std::string& utf8);
// Code page 936 back to UTF-8; empty when it does not convert.
std::string Utf8From936(const std::string& cp936);

Bytes AsBytes(const std::string& s);

// A stored time (day of the week left 0, as the setup program ignores it).
StoredTime Time(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
                uint16_t milliseconds = 0);

// A file's contents as a folder of the package writes it, with the stored
// last-write (and access) time when given.
bool WriteBytes(const std::string& path, const Bytes& data, const StoredTime* written = nullptr);
bool ReadBytes(const std::string& path, Bytes& out);
// Makes the folder and its parents ('/' separated).
void MakeDirs(const std::string& path);

// What the install checker (tests/support/check_install.py) compares
// contents by: a 64-bit FNV-1a digest, as 16 hex digits.
std::string Digest(const Bytes& b);
// A JSON string literal of UTF-8 text without control characters.
std::string Json(const std::string& s);

// The package in the solid form: files and uninstaller in one LZMA2 stream
// (liblzma; the filter and settings chosen as the packer chooses them unless
// `x86` is 0 or 1), page streams packed by the small greedy packer.
Bytes SolidPackage(const PackageSource& source, int x86 = -1);

// The setup executable of tests that never run their stub: "MZ" and zeros,
// 512 bytes.
Bytes MinimalStub();
// The stub at the front, the package at PACKAGE_OFFSET, with or without the
// integrity record; written to `path`.
bool WriteSetupExecutable(const std::string& path, const Bytes& stub, const Bytes& package, bool withRecord = true);

}  // namespace setupkit::testing
