#include "ReaderSupport.h"

#include <simdjson.h>

#include <chrono>

namespace ReaderSupport {

bool isValidUtf8(std::string_view text)
{
    return simdjson::validate_utf8(text.data(), text.size());
}

const std::string *firstString(const StrictJson::Object &o, std::initializer_list<std::string_view> keys)
{
    for (const std::string_view key : keys) {
        const StrictJson::Value *v = o.find(key);
        if (v && v->type == StrictJson::Value::Type::string)
            return &v->text;
    }
    return nullptr;
}

Instant wallClockNow()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace ReaderSupport
