/*
 * Gives a setup program a publisher's version block and icon by rewriting its PE resources in
 * memory. ApplySetupFileProperties reads the resources of the stub into one list, lets SetVersion
 * and SetIcon edit that list in place, and builds the output from it as the last step. Both
 * helpers start from the entry First picks, so they replace what is already shown and add a new
 * entry only where there is none. The icon images and their group directory are tied together by
 * the numbers SetIcon hands out.
 */
#include "tools/pack/SetupFileProperties.h"

#include <algorithm>
#include <set>

#include "package/PeImage.h"
#include "package/Stream.h"
#include "res/role.h"
#include "tools/pack/Codepage.h"
#include "tools/pack/PeResources.h"
#include "tools/pack/VersionBlock.h"
#include "ui/resource.h"

namespace setupkit {

namespace {

constexpr uint32_t kChineseSimplified = 0x804;

// Low byte first, as resource data is stored: 0x0804 goes out as 04 08.
void AppendU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// The first of a type in the order the system searches (names, then the
// lowest number): the group Explorer shows as the file's icon.
std::vector<Resource>::iterator First(std::vector<Resource>& all, uint32_t type) {
  auto best = all.end();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (!it->type.isId || it->type.id != type) continue;
    // A name beats a number, and a lower number beats a higher one: of 5, 2 and "A", "A" wins. On
    // a tie, such as one number in two languages, the entry earlier in the list stays.
    if (best == all.end() || (!it->name.isId && best->name.isId) ||
        (it->name.isId && best->name.isId && it->name.id < best->name.id))
      best = it;
  }
  return best;
}

void SetVersion(std::vector<Resource>& all, const SetupFileProperties& p) {
  VersionBlock block;
  auto it = First(all, kPeVersion);
  // A block that is absent or cannot be read is replaced by a fresh one. In the unreadable case
  // the resource keeps its name and language, and only its data is overwritten below.
  if (it == all.end() || !ReadVersionBlock(it->data, block)) {
    block = VersionBlock{};
    StoreU32(block.fixed + 4, 0x00010000);
    StoreU32(block.fixed + 24, 0x3F);  // the flags that are meaningful: all
    StoreU32(block.fixed + 32, 0x4);   // VOS__WINDOWS32
    StoreU32(block.fixed + 36, 0x1);   // VFT_APP
  }
  std::copy(p.fileNumbers, p.fileNumbers + 4, block.fileVersion);
  std::copy(p.productNumbers, p.productNumbers + 4, block.productVersion);
  const struct {
    const char16_t* key;
    const std::string& value;
  } texts[] = {{u"CompanyName", p.company},        {u"FileDescription", p.description},
               {u"FileVersion", p.fileVersion},    {u"LegalCopyright", p.copyright},
               {u"ProductName", p.productName},    {u"ProductVersion", p.productVersion}};
  for (const auto& t : texts) SetVersionString(block, t.key, ToUtf16(t.value));
  if (it == all.end()) {
    Resource r;
    r.type.id = kPeVersion;
    r.name.id = 1;
    r.language = kChineseSimplified;
    all.push_back(r);
    // push_back may move the elements, so the iterator is taken again.
    it = all.end() - 1;
  }
  it->data = WriteVersionBlock(block);
}

void SetIcon(std::vector<Resource>& all, const std::vector<IconImage>& images) {
  ResourceKey groupName;
  groupName.id = IDR_MAINFRAME;
  uint32_t language = kChineseSimplified;
  std::set<uint32_t> old;
  auto group = First(all, kPeGroupIcon);
  if (group != all.end()) {
    // Copied, not referred to: the erase below invalidates the iterator.
    groupName = group->name;
    language = group->language;
    // Every language of the group goes, and the images they name.
    for (const Resource& r : all) {
      if (!(r.type.isId && r.type.id == kPeGroupIcon && r.name == groupName)) continue;
      const Bytes& d = r.data;
      const uint32_t n = d.size() >= 6 ? LoadU16(&d[4]) : 0;
      // The directory is a 6-byte header with the count at offset 4, then 14-byte entries with the
      // image number at offset 12 of each. Only whole entries are read: a count of 3 in 34 bytes
      // yields two, as 6 + 2 * 14 = 34.
      for (uint32_t i = 0; i < n && 6 + i * 14 + 14 <= d.size(); ++i) old.insert(LoadU16(&d[6 + i * 14 + 12]));
    }
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const Resource& r) {
                               return r.type.isId && ((r.type.id == kPeGroupIcon && r.name == groupName) ||
                                                      (r.type.id == kPeIcon && r.name.isId && old.count(r.name.id)));
                             }),
              all.end());
  }
  // Gathered after the erase, so the numbers of the removed images are free again. With only image
  // 3 left, three new images get 1, 2 and 4.
  std::set<uint32_t> taken;
  for (const Resource& r : all)
    if (r.type.isId && r.type.id == kPeIcon && r.name.isId) taken.insert(r.name.id);
  std::vector<uint16_t> ids;
  for (uint16_t id = 1; ids.size() < images.size(); ++id)
    if (!taken.count(id)) ids.push_back(id);
  for (size_t i = 0; i < images.size(); ++i) {
    Resource r;
    r.type.id = kPeIcon;
    r.name.id = ids[i];
    r.language = language;
    r.data = images[i].data;
    all.push_back(std::move(r));
  }
  Resource g;
  g.type.id = kPeGroupIcon;
  g.name = groupName;
  g.language = language;
  g.data = IconGroup(images, ids);
  all.push_back(std::move(g));
}

}  // namespace

// ids runs parallel to images and needs at least as many entries. Two images give 6 + 2 * 14 = 34
// bytes.
Bytes IconGroup(const std::vector<IconImage>& images, const std::vector<uint16_t>& ids) {
  Bytes g;
  AppendU16(g, 0);
  AppendU16(g, 1);
  AppendU16(g, static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& m = images[i];
    // The field is one byte, and the icon format writes 256 as 0.
    g.push_back(static_cast<uint8_t>(m.width >= 256 ? 0 : m.width));
    g.push_back(static_cast<uint8_t>(m.height >= 256 ? 0 : m.height));
    g.push_back(m.colourCount);
    g.push_back(0);
    AppendU16(g, m.planes);
    AppendU16(g, m.bitCount);
    AppendU32(g, static_cast<uint32_t>(m.data.size()));
    AppendU16(g, ids[i]);
  }
  return g;
}

bool ApplySetupFileProperties(const Bytes& stub, const SetupFileProperties& p, bool keepOwnUninstaller, Bytes& out,
                              std::string& why) {
  std::vector<Resource> all;
  if (!ReadResources(stub, all, why)) return false;
  SetVersion(all, p);
  if (!p.icon.empty()) SetIcon(all, p.icon);
  if (!keepOwnUninstaller)
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const Resource& r) {
                               return r.type.isId && r.type.id == kPeRcData && r.name.isId &&
                                      r.name.id == SETUPKIT_OWN_UNINSTALLER_ID;
                             }),
              all.end());
  return ReplaceResources(stub, all, out, why);
}

}  // namespace setupkit
