// json.cpp -- texts as JSON strings
#include "json.h"

namespace qawriter {

std::string JsonString(std::string_view text, int flags) {
    std::string json(JsonRoom(text.size()) + 8, '\0');
    json.resize(WriteJsonString(text, flags, json.data()));
    return json;
}

}  // namespace qawriter
