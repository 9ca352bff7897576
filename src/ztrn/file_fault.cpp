/*
 * Turns a failed open, create, read or write into a record of what went wrong, and ends the run
 * with a line built from it. The fault builders return a FileFault by value, and QuitOver picks
 * the wording from the fields that are set. The open and create helpers join both steps, so they
 * return only on success.
 */
#include "ztrn/file_fault.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "machinery/byte_reader.h"
#include "machinery/byte_writer.h"
#include "machinery/input_view.h"
#include "sysmgr/services.h"

namespace {

// A system error takes precedence over the byte counts. With error 0, call stays null, which
// QuitOver reads as a file that ends early.
FileFault ErrorOrShort(const std::string& path, int error, uint64_t have, uint64_t need) {
    if (error != 0) return CallFault(path, "cannot read", error);
    FileFault fault;
    // Only the address is kept, so the caller's string must outlive the fault.
    fault.path = &path;
    fault.have = have;
    fault.need = need;
    return fault;
}

}  // namespace

FileFault CallFault(const std::string& path, const char* call, int error) {
    FileFault fault;
    fault.path = &path;
    fault.call = call;
    fault.error = error;
    return fault;
}

FileFault ReadFault(const std::string& path, const InputView& view, uint64_t need) {
    return ErrorOrShort(path, view.Error(), view.FileBytes(), need);
}

FileFault ReadFault(const std::string& path, const ViewReader& reader, uint64_t need) {
    return ReadFault(path, reader.View(), need);
}

FileFault ReadFault(const std::string& path, const ByteReader& reader, uint64_t need) {
    return ErrorOrShort(path, reader.Error(), reader.BytesGiven(), need);
}

FileFault WriteFault(const std::string& path, const ByteWriter& writer) {
    return CallFault(path, writer.FailedCall() != nullptr ? writer.FailedCall() : "cannot write",
                     writer.Error());
}

// A negative base must add nothing: cast to unsigned, it would wrap the sum. With n = 10, base 1
// gives 44 bytes, and base 0 or -1 gives 40.
uint64_t MapBytes(int64_t n, int64_t base) {
    return 4 * (uint64_t(n) + (base > 0 ? uint64_t(base) : 0));
}

void QuitOver(int rc, const char* message, const FileFault& fault) {
    if (fault.path == nullptr) Sys().Quit(rc, message);
    // Made without the heap: the run may be out of memory.
    char reason[160];
    // Ready words win over call, and call over the byte counts; the text is cut to 159 characters.
    if (fault.reason != nullptr) {
        std::snprintf(reason, sizeof reason, "%s", fault.reason);
    } else if (fault.call != nullptr) {
        std::snprintf(reason, sizeof reason, "%s: %s", fault.call, std::strerror(fault.error));
    } else {
        std::snprintf(reason, sizeof reason,
                      "shorter than the counts give: %" PRIu64 " of %" PRIu64 " bytes", fault.have,
                      fault.need);
    }
    Sys().Quit(rc, message, fault.path->c_str(), reason);
}

void OpenInput(InputView& view, const std::string& path, const char* message) {
    if (!view.Open(path)) QuitOver(5, message, CallFault(path, "cannot open", view.Error()));
}

void OpenInput(ByteReader& reader, const std::string& path, const char* message) {
    if (!reader.Open(path)) QuitOver(5, message, CallFault(path, "cannot open", reader.Error()));
}

void CreateOutput(ByteWriter& writer, const std::string& path, const char* message) {
    if (!writer.Create(path)) QuitOver(5, message, WriteFault(path, writer));
}
