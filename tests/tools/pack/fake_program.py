"""Small stand-ins for the setup program and the uninstaller: headers, a
resource section with the role marker the packer looks for (res/role.h)
and a code section. fake_program.py PATH setup|uninstaller|none [FILL] [OWN]:
with OWN (a file), a setup program that carries OWN as its own uninstaller,
packed as the real build packs it (xz, raw LZMA2 behind the x86 filter)."""
import struct
import subprocess
import sys

ROLES = {"setup": b"setupkit role: setup program", "uninstaller": b"setupkit role: uninstaller", "none": b""}


def program(role, fill=0, size=0x400):
    b = bytearray([fill]) * size
    b[0:2] = b"MZ"; struct.pack_into("<I", b, 0x3C, 0x40); b[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HH", b, 0x44, 0x14C, 2); struct.pack_into("<H", b, 0x54, 224)
    opt = 0x58
    struct.pack_into("<H", b, opt, 0x10B); struct.pack_into("<I", b, opt + 60, 0x200)
    struct.pack_into("<I", b, opt + 92, 16); struct.pack_into("<II", b, opt + 96 + 16, 0x1000, 0x100)
    sec = opt + 224
    b[sec:sec + 8] = b".rsrc\0\0\0"; struct.pack_into("<IIII", b, sec + 8, 0x100, 0x1000, 0x100, 0x200)
    b[sec + 40:sec + 48] = b".text\0\0\0"; struct.pack_into("<IIII", b, sec + 48, size - 0x300, 0x2000, size - 0x300, 0x300)
    r = bytearray(0x100)
    for level, (ident, off) in enumerate([(10, 0x80000018), (4201, 0x80000030), (0x804, 0x48)]):
        struct.pack_into("<HII", r, level * 0x18 + 14, 1, ident, off)
    struct.pack_into("<II", r, 0x48, 0x1000 + 0x58, len(ROLES[role]))
    r[0x58:0x58 + len(ROLES[role])] = ROLES[role]
    b[0x200:0x300] = r
    return bytes(b)


def with_own(role, fill, own, size=0x400):
    """The same program with a second RCDATA resource, 4202: `own` packed."""
    blob = subprocess.run(["xz", "--format=raw", "--x86", "--lzma2=preset=9e,dict=1MiB", "--stdout"], input=own,
                          check=True, stdout=subprocess.PIPE).stdout
    items = [(4201, ROLES[role]), (4202, blob)]
    r = bytearray(0x18 + 16 + 8 * len(items))
    struct.pack_into("<HII", r, 14, 1, 10, 0x80000018)
    struct.pack_into("<H", r, 0x18 + 14, len(items))
    data_at = []
    for k, (ident, data) in enumerate(items):
        lang = len(r)
        r += bytearray(0x18 + 16)
        struct.pack_into("<II", r, 0x18 + 16 + 8 * k, ident, 0x80000000 | lang)
        struct.pack_into("<HII", r, lang + 14, 1, 0x804, lang + 0x18)
        data_at.append(lang + 0x18)
    for k, (ident, data) in enumerate(items):
        struct.pack_into("<II", r, data_at[k], 0x1000 + len(r), len(data))
        r += data
    raw = (len(r) + 0x1FF) // 0x200 * 0x200
    r += bytes(raw - len(r))
    b = bytearray(program(role, fill, size))
    opt = 0x58
    sec = opt + 224
    struct.pack_into("<II", b, opt + 96 + 16, 0x1000, len(r))
    struct.pack_into("<IIII", b, sec + 8, raw, 0x1000, raw, 0x200)
    text = bytes(b[0x300:])
    vtext = (0x1000 + raw + 0xFFF) // 0x1000 * 0x1000
    struct.pack_into("<IIII", b, sec + 48, len(text), vtext, len(text), 0x200 + raw)
    return bytes(b[:0x200]) + bytes(r) + text


if __name__ == "__main__":
    fill = int(sys.argv[3], 0) if len(sys.argv) > 3 else 0
    if len(sys.argv) > 4:
        open(sys.argv[1], "wb").write(with_own(sys.argv[2], fill, open(sys.argv[4], "rb").read()))
    else:
        open(sys.argv[1], "wb").write(program(sys.argv[2], fill))
