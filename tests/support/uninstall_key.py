#!/usr/bin/env python3
"""The installed-programs entry an installation makes, as reg.exe names it:
uninstall_key.py PRODUCT DIR [ROOT] prints ROOT\\Software\\...\\Uninstall\\PRODUCT_ID,
ID being the 8 hex digits the setup program derives from the installation
directory (FNV-1a over its code page 936 bytes, ASCII letters in upper case,
no final backslash)."""
import sys


def installation_id(directory: str) -> str:
    b = directory.rstrip("\\/").encode("gbk")
    h = 2166136261
    i = 0
    while i < len(b):
        c = b[i]
        lead = 0x81 <= c <= 0xFE and i + 1 < len(b)
        if c == ord("/"):
            c = ord("\\")
        elif ord("a") <= c <= ord("z"):
            c -= 0x20
        h = ((h ^ c) * 16777619) & 0xFFFFFFFF
        if lead:
            i += 1
            h = ((h ^ b[i]) * 16777619) & 0xFFFFFFFF
        i += 1
    return "%08X" % h


if __name__ == "__main__":
    product, directory = sys.argv[1], sys.argv[2]
    root = sys.argv[3] if len(sys.argv) > 3 else "HKLM"
    print("%s\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s_%s"
          % (root, product.replace("\\", "_"), installation_id(directory)))
