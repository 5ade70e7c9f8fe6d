// The package appended to a setup executable: constants and in-memory records.
//
// The package has no magic number, directory or checksum; it is read strictly
// from front to back. Everything here is plain data with fixed capacities so
// the setup program can keep the whole description in static storage.
#pragma once

#include <cstdint>
#include <string>

#include "package/Catalog.h"
#include "package/CodeFilter.h"

namespace setupkit {

// Where the package starts in the setup executable. The stub image must end
// at or before this offset.
constexpr uint32_t PACKAGE_OFFSET = 258048;  // 0x3F000

// Capacities of the in-memory record. A string field of C bytes holds at most
// C - 1 bytes of text and a terminating zero.
constexpr int kMaxGroups = 1024;
constexpr int kMaxFilesPerGroup = 512;
constexpr int kMaxShortcuts = 8;
constexpr int kMaxCopyRules = 8;
constexpr int kMaxRemovePaths = 64;
constexpr int kPageSlots = 5;

constexpr uint32_t kNameField = 128;      // product name, version, publisher, main program, names
constexpr uint32_t kPathField = 256;      // installation directory, link/target/icon, copy paths
constexpr uint32_t kSourceDirField = 260; // source directory
constexpr uint32_t kVariantField = 32;    // copy-rule variant key

// Work areas of the loader: a page text is unpacked into 64 KiB and must keep
// one zero byte after it; a page image may fill 1 MiB.
constexpr uint32_t kTextArea = 65536;
constexpr uint32_t kMaxPageText = kTextArea - 1;
constexpr uint32_t kImageArea = 1048576;

// Page slots of pageTexts and pageImages.
enum PageSlot { kWelcomePage = 0, kOrderBoardPage = 1, kFontPage = 2, kDirectoryPage = 3, kProgressPage = 4 };

// The Windows SYSTEMTIME layout: eight little-endian uint16 values.
struct StoredTime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};
static_assert(sizeof(StoredTime) == 16, "stored times are 16 bytes");

// In the solid form a file has no stream of its own: dataOffset is 0 and
// packedSize holds the file's unpacked size, its share of the solid stream.
struct FileEntry {
  char name[kNameField];
  int32_t dataOffset;  // absolute offset of the file's packed stream in the executable
  int32_t packedSize;  // length of that stream
  StoredTime created;
  StoredTime accessed;
  StoredTime written;
};

struct FileGroup {
  char dirName[kNameField];
  int32_t fileCount;
  FileEntry files[kMaxFilesPerGroup];
};

enum ShortcutLocation : int32_t { kDesktop = 0, kProgramGroup = 1 };

struct ShortcutEntry {
  char linkName[kPathField];
  char target[kPathField];
  char icon[kPathField];
  int32_t location;
};

struct ShortcutTable {
  int32_t count;
  char groupName[kNameField];
  ShortcutEntry entries[kMaxShortcuts];
};

struct CopyRule {
  char from[kPathField];
  char to[kPathField];
  char variant[kVariantField];
};

// The name under which the uninstaller is written; code page 936 bytes of
// the two characters "卸载" followed by ".exe".
extern const char kUninstallerName[];

class InputStream;
class FileInputStream;

// The solid form: the package starts with this 8-byte marker where the
// classic form has the product name's byte count (as a count it is far above
// any the classic form allows), then a header, then items 1 to 16, then one
// raw LZMA2 stream of every file's bytes and the uninstaller's (package/Solid.h).
constexpr char kSolidMarker[8] = {'S', 'K', 'S', 'O', 'L', 'I', 'D', '1'};

// The solid stream as the header describes it; present is false for a
// classic package.
struct SolidStream {
  bool present = false;
  uint32_t version = 0;
  uint32_t features = 0;       // version 3: kSolidFeature* bits; 0 before
  uint32_t filter = 0;         // kSolidFilterNone, kSolidFilterX86 or kSolidFilterCode
  const CodeRange* codeRanges = nullptr;  // filter kSolidFilterCode: the package record's table
  uint32_t codeRangeCount = 0;
  const CatalogRange* catalogRanges = nullptr;  // kSolidFeatureCatalogs: the package record's table
  uint32_t catalogRangeCount = 0;
  uint32_t dictionary = 0;     // LZMA2 dictionary size in bytes
  uint64_t unpackedSize = 0;   // every file's bytes and the uninstaller's
  int64_t offset = 0;          // absolute offset of the stream's first byte
  uint64_t packedSize = 0;     // the stream's length; the package ends after it
  // Feature kSolidFeatureOwnUninstaller: the uninstaller is not in the stream
  // but the setup program's own, which must have this SHA-256.
  uint8_t uninstallerHash[32] = {};
};


// Which forms a caller can install or unpack. A classic-only caller is told
// plainly that a solid package is one it cannot read.
enum class PackageForms : uint8_t { kClassic, kClassicOrSolid };

// What kind of problem made the loader refuse a package. The setup program
// chooses its message by it; the reason text gives the details.
enum class LoadFault : uint8_t {
  kNone,
  kCannotOpen,  // the setup executable itself could not be opened or named
  kNoPackage,   // the file ends before the package offset
  kIncomplete,  // the package ends early, as a download cut short does
  kNoMemory,    // the loader's work areas could not be allocated
  kDamaged,     // anything else: a count, length, stream or size that is wrong
  kOtherSetup,  // a solid package that names another setup program's own uninstaller
};

// Why a package was refused; empty reason means it was accepted.
struct LoadVerdict {
  bool ok = true;
  LoadFault fault = LoadFault::kNone;
  char reason[512] = {};
};

// What the loader does with the page pictures. The setup program keeps them
// to draw; the tools never draw them and only check that each one unpacks
// within its limit, so the same packages are refused, with the same reasons,
// without holding the pictures in memory. Checked-only slots keep their
// sizes in pageImageSizes and a null pageImages pointer.
enum class PageImages : uint8_t { kKeep, kCheckOnly };

// The whole package description of one run. About 92 MiB: keep it in static
// storage (the setup program) or on the heap (tools, tests); never copy it.
struct SetupPackage {
  char productName[kNameField];
  char version[kNameField];
  char publisher[kNameField];
  char installDir[kPathField];
  char mainProgram[kNameField];
  char sourceDir[kSourceDirField];
  std::string pageTexts[kPageSlots];
  uint8_t* pageImages[kPageSlots];
  int32_t pageImageSizes[kPageSlots];
  // The solid form's shared picture stream: one block holding every picture
  // back to back, into which pageImages point; null when each picture is its
  // own allocation. ReleasePictures frees either kind.
  uint8_t* pictureBlock;
  int32_t groupCount;
  FileGroup groups[kMaxGroups];
  ShortcutTable shortcuts;
  int32_t copyRuleCount;
  CopyRule copyRules[kMaxCopyRules];
  char selectedVariant[kVariantField];
  int32_t removeCount;
  char removePaths[kMaxRemovePaths][kPathField];
  char uninstallerName[kNameField];
  int32_t uninstallerOffset;  // solid form: 0
  int32_t uninstallerSize;    // solid form: the unpacked size
  SolidStream solid;
  CodeRange codeRanges[kMaxCodeRanges];  // solid form, filter 2: where the operand filter ran
  CatalogRange catalogRanges[kMaxCatalogRanges];  // solid form, catalogs feature: the filtered catalogs

  SetupPackage();
  // For storage that is already all zero (static storage, or fresh pages
  // from calloc or mmap): skips the clearing, so the pages of the large file
  // table that a package does not use are never touched.
  struct ZeroedStorage {};
  explicit SetupPackage(ZeroedStorage) {}
  ~SetupPackage();
  SetupPackage(const SetupPackage&) = delete;
  SetupPackage& operator=(const SetupPackage&) = delete;

  // Releases the images and clears every field, as after construction.
  void Clear();
  // Frees the pictures (one block, or one allocation each) and empties the
  // slots; the only way pictures are given back.
  void ReleasePictures();

  // Reads items 1 to 16 from a stream positioned at the package start and
  // records where the uninstaller lies. Returns 1. When verdict is given, the
  // first reason to refuse the package is stored there (a partial package is
  // then left in the record, cut at the point of damage).
  // A solid package is read only with forms kClassicOrSolid; otherwise it is
  // refused with a reason that says so.
  int32_t ReadPackage(InputStream& in, LoadVerdict* verdict = nullptr, PageImages images = PageImages::kKeep,
                      PackageForms forms = PackageForms::kClassic);
};

// The uninstaller's bytes in a solid stream: none when the package names the
// setup program's own uninstaller instead (or has no uninstaller).
uint32_t StreamedUninstallerSize(const SetupPackage& pkg);

// Reads a counted string into a field of `capacity` bytes and closes it with
// a zero byte. A string is never cut: one that does not fit (capacity - 1
// bytes at most) is not read, the stream stays right after its count, the
// field is left empty and false is returned; so is false when the stream
// ends early. `length`, when given, receives the count that was read.
bool ReadCountedString(char* field, uint32_t capacity, InputStream& in, uint32_t* length = nullptr);

// Opens the running executable, reads its package and closes it; always 1.
int32_t LoadPackage(SetupPackage& package);
// As above, and tells whether the package is sound enough to install from.
int32_t LoadPackage(SetupPackage& package, LoadVerdict* verdict, PackageForms forms = PackageForms::kClassic);
// The same for any setup executable on disk (the tools, the tests).
int32_t LoadPackageFromFile(SetupPackage& package, const char* path, LoadVerdict* verdict,
                            PageImages images = PageImages::kKeep, PackageForms forms = PackageForms::kClassic);
// The same through a stream already open on the file, which stays open
// (`path` names it in the verdict).
int32_t LoadPackageFromStream(SetupPackage& package, InputStream& in, const char* path, LoadVerdict* verdict,
                              PageImages images = PageImages::kKeep, PackageForms forms = PackageForms::kClassic);
// Opens the running executable for reading with writers shut out while it
// stays open; `path` receives its name (UTF-16 on Windows, as the system
// names it). False when it cannot be named or opened.
#if defined(_WIN32)
bool OpenSelf(FileInputStream& in, wchar_t* path, unsigned capacity);
#else
bool OpenSelf(FileInputStream& in, char* path, unsigned capacity);
#endif

}  // namespace setupkit
