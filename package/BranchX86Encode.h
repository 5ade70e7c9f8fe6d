// The x86 branch filter, encoding direction: the packer's pre-pass over the
// whole solid content. It writes the same bytes as liblzma's x86 encoder
// (start offset 0) over the same content, so the stream can be cut into
// blocks packed without the filter while a reader still undoes it with
// BranchX86 over the whole content, as it always has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setupkit {

// Converts the relative operands of CALL (E8) and JMP (E9) in buf to absolute
// targets, in place; buf[0] is content offset 0 (offsets count modulo 2^32).
// The last BranchX86::kLookahead bytes are left as they are, as at a
// stream's end. Pure: reads and writes only buf[0, size).
void EncodeBranchX86(uint8_t* buf, size_t size);

}  // namespace setupkit
