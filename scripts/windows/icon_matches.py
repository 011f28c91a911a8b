#!/usr/bin/env python3
"""The program's icon resource, rebuilt as an icon file, is the icon file: <exe> <ico>."""
import struct, sys
exe, ico = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
pe = struct.unpack_from("<I", exe, 60)[0]
nsec, optsize = struct.unpack_from("<H", exe, pe + 6)[0], struct.unpack_from("<H", exe, pe + 20)[0]
rva = struct.unpack_from("<I", exe, pe + 24 + 112 + 2 * 8)[0]  # PE32+: the resource table
secs = [struct.unpack_from("<8sIIII", exe, pe + 24 + optsize + 40 * i) for i in range(nsec)]
def at(v):
    for _, vsize, vaddr, rsize, raw in secs:
        if vaddr <= v < vaddr + max(vsize, rsize):
            return raw + v - vaddr
    raise SystemExit("address %#x in no section" % v)
base = at(rva)
def entries(off):
    named, ids = struct.unpack_from("<HH", exe, base + off + 12)
    return [struct.unpack_from("<II", exe, base + off + 16 + 8 * i) for i in range(named + ids)]
def leaf(typ, ident=None):
    for t, sub in entries(0):
        if t == typ:
            for i, sub2 in entries(sub & 0x7fffffff):
                if ident is None or i == ident:
                    _, lang = entries(sub2 & 0x7fffffff)[0]
                    drva, size = struct.unpack_from("<II", exe, base + lang)
                    return exe[at(drva):at(drva) + size]
    raise SystemExit("no resource of type %d, id %s" % (typ, ident))
group = leaf(14)
count = struct.unpack_from("<H", group, 4)[0]
head, body = group[:6], b""
offset = 6 + 16 * count
dirs = b""
for i in range(count):
    w, h, colours, res, planes, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
    image = leaf(3, ident)
    assert len(image) == size, (ident, len(image), size)
    dirs += struct.pack("<BBBBHHII", w, h, colours, res, planes, bits, size, offset)
    offset += size
    body += image
rebuilt = head + dirs + body
assert count == 4, count
assert rebuilt == ico, "the icon resource differs from the icon file"
