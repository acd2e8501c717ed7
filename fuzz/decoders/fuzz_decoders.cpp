// Arbitrary bytes into the JSON parser and the record decoders: they may refuse the input with a
// DecodingError, never crash, and whatever they accept must survive being written and read back.

#include "core/json/DecodingError.h"
#include "core/json/JSON.h"
#include "core/records/Profile.h"
#include "core/records/ServerConfig.h"
#include "core/records/SyncResponse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace ostrel;

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void fuzzJson(const QByteArray& input)
{
    JSON value;
    try {
        value = JSON::parse(input);
    } catch (const DecodingError&) {
        return;
    }
    // Parsed text holds no NaN, so it always encodes, and reads back as an equal value.
    const QByteArray text = value.serialized();
    const JSON again = JSON::parse(text);
    check(again == value);
    check(qHash(again) == qHash(value));
    check(again.serialized() == text);
    (void)value.string();
}

template <class Record> void fuzzRecord(const QByteArray& input)
{
    Record record;
    try {
        record = Record::decode(input);
    } catch (const DecodingError&) {
        return;
    }
    check(Record::decode(record.encoded()) == record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzzJson(input);
    fuzzRecord<Profile>(input);
    fuzzRecord<SyncResponse>(input);
    fuzzRecord<ServerConfig>(input);
    return 0;
}
