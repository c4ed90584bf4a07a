// The one outcome every internal operation returns. Only the entry points
// turn it into what the host sees: their result, a ReportError call and the
// `failed` flag.
#ifndef ROROZ_STATUS_H
#define ROROZ_STATUS_H

#include <stdint.h>

namespace roroz {

enum class Status : uint8_t {
    Ok,
    // Nothing more to read: the input is exhausted, a block of zeros ends
    // the archive, or an extraction request names no entry. For a record of
    // an extended header: the record cannot be used, and the rest of that
    // header's data is passed over.
    End,
    Truncated,   // the input ended inside an entry's data
    BadHeader,   // a block, field or record that is no usable header
    ReadFailed,  // reading or decoding the data failed, or the stream could not be positioned
    NoMemory,    // the host gave no memory
    Unsupported, // a file kind the module does not read
    TableFull,   // the RecordTable cannot take the record
    WriteFailed, // the sink took another count than it was given
    Cancelled,   // the progress callback asked to stop
};

} // namespace roroz

#endif // ROROZ_STATUS_H
