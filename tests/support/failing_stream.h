// Test support: a byte stream over given bytes that fails with an error
// status of its own at a given position, as a stream whose source breaks
// does (an I/O or decode error), rather than just ending.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/result.h"
#include "core/stream/bytestream.h"

struct FailingStream {
    ByteStream base;
    std::string bytes;
    size_t failAt;
    static constexpr int32_t kStatus = 0x5A5A;

    static const uint8_t *data(ByteStream *s)
    {
        return reinterpret_cast<const uint8_t *>(
            reinterpret_cast<FailingStream *>(s)->bytes.data());
    }
    static int getByte(ByteStream *s)
    {
        FailingStream *f = reinterpret_cast<FailingStream *>(s);
        const uint8_t *stop = data(s) + f->failAt;
        if (s->readPtr >= stop) {
            s->status = kStatus;
            return ByteStream_end;
        }
        s->end = stop;
        return *s->readPtr++;
    }
    static int seek(ByteStream *s, uint64_t position)
    {
        FailingStream *f = reinterpret_cast<FailingStream *>(s);
        if (position > f->bytes.size())
            return Res_byteStreamEnded;
        s->readPtr = s->end = data(s) + position;
        return Res_ok;
    }
    FailingStream(std::string b, size_t at) : base{}, bytes(std::move(b)), failAt(at)
    {
        base.getByte = getByte;
        base.seek = seek;
        base.length = bytes.size();
        base.readPtr = base.end = data(&base);
    }
};
