/*
 * Collects characters in an array of 65536 bytes and hands them to VSIFWriteL when it is full, on
 * sync and at close. A failed write is remembered, so later bytes are dropped and close reports
 * the failure.
 */
#include "platform/VsiStreamBuf.h"

namespace fz {

VsiStreamBuf::VsiStreamBuf(const std::string& path)
    : file(VSIFOpenL(path.c_str(), "wb")), buffer(1 << 16)
{
    setp(buffer.data(), buffer.data() + buffer.size());
}

VsiStreamBuf::~VsiStreamBuf() { close(); }

bool VsiStreamBuf::flushBuffer()
{
    const std::size_t size = std::size_t(pptr() - pbase());
    // After a failed write the file takes no more.
    if (!failed && size > 0 && (file == nullptr || VSIFWriteL(pbase(), 1, size, file) != size))
        failed = true;
    setp(buffer.data(), buffer.data() + buffer.size());
    return !failed;
}

VsiStreamBuf::int_type VsiStreamBuf::overflow(int_type c)
{
    if (!flushBuffer())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int VsiStreamBuf::sync() { return flushBuffer() ? 0 : -1; }

bool VsiStreamBuf::close()
{
    // The destructor's call after an explicit close ends here, so the file is closed once.
    if (file == nullptr)
        return false;
    const bool written = flushBuffer();
    const bool closed = VSIFCloseL(file) == 0;
    file = nullptr;
    return written && closed && !failed;
}

}  // namespace fz
