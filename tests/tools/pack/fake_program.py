"""Small stand-ins for the setup program and the uninstaller: headers, a
resource section with the role marker the packer looks for (res/role.h)
and a code section. fake_program.py PATH setup|uninstaller|none [FILL]"""
import struct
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


if __name__ == "__main__":
    fill = int(sys.argv[3], 0) if len(sys.argv) > 3 else 0
    open(sys.argv[1], "wb").write(program(sys.argv[2], fill))
