#pragma once
// Archives for the tests, made by other tools: Python's zipfile (with a
// prelude of helpers for hostile entries) and Info-ZIP's zip.

#include <string>

#include "tests/run_tool.h"

namespace tarvolin::testing {

// Runs Python with zipfile imported; `out` is the archive path (sys.argv[1]),
// and the helpers `entry(name, mode=None, flags=0, method=zipfile.ZIP_DEFLATED)`
// (a ZipInfo made by a Unix host), `header(name, flags, size)` (sets flag bits
// and the declared size in both headers) and `patch(old, new)` (replaces bytes in
// the finished file at `out`, for names and data no tool writes) are there.
inline bool pythonZip(const std::string& out, const std::string& body) {
  const std::string prelude = R"(import sys, zipfile, os, io, stat
out = sys.argv[1]
def entry(name, mode=None, flags=0, method=zipfile.ZIP_DEFLATED, date=(2021, 3, 4, 5, 6, 8)):
    zi = zipfile.ZipInfo(name, date)
    zi.create_system = 3
    zi.compress_type = method
    zi.flag_bits |= flags
    if mode is not None:
        zi.external_attr = mode << 16
    return zi
def header(name, flags=0, size=None):
    # Sets flag bits and the declared size of `name` in its local and central headers.
    import struct
    data = bytearray(open(out, 'rb').read())
    n = name.encode()
    i = data.find(n)
    while i >= 0:
        if data[i-30:i-26] == b'PK\x03\x04':
            struct.pack_into('<H', data, i-30+6, struct.unpack_from('<H', data, i-30+6)[0] | flags)
            if size is not None: struct.pack_into('<I', data, i-30+22, size)
        if data[i-46:i-42] == b'PK\x01\x02':
            struct.pack_into('<H', data, i-46+8, struct.unpack_from('<H', data, i-46+8)[0] | flags)
            if size is not None: struct.pack_into('<I', data, i-46+24, size)
        i = data.find(n, i + 1)
    open(out, 'wb').write(bytes(data))
def patch(old, new):
    data = open(out, 'rb').read()
    assert old in data, old
    open(out, 'wb').write(data.replace(old, new))
)";
  return runTool("/usr/bin/python3", {"-c", prelude + body, out});
}

// Runs `command` with /bin/sh in `folder`.
inline bool shellIn(const std::string& folder, const std::string& command) {
  return runTool("/bin/sh", {"-c", "cd '" + folder + "' && " + command});
}

}  // namespace tarvolin::testing
