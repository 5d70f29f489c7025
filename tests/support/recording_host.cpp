// recording_host.cpp -- the recording host's output routines
#include "recording_host.h"

#include <cstdio>
#include <cstring>

namespace qatest {

// Turns every output call of the filter into one line of `log`, in the order the calls arrive, and
// answers breaks from a script. Install passes the routines and this object to the filter, whose
// calls then come in through the On methods. Field records are also copied whole into `fields`.
// Clear empties both lists but leaves the scripted answers in place.
std::string Quote(const char* text, uint32_t length) {
    std::string quoted = "\"";
    for (uint32_t i = 0; i < length; ++i) {
        // Without the unsigned cast, 0xFF in a signed char would reach snprintf as -1 and print
        // eight digits.
        auto byte = static_cast<unsigned char>(text[i]);
        // A quote inside the text becomes \x22, so it can't be taken for the closing one.
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            quoted += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            quoted += escaped;
        }
    }
    return quoted + "\"";
}

std::string Quote(const char* text) {
    // Null stays unquoted, which tells it apart from the text "null".
    if (text == nullptr) return "null";
    return Quote(text, static_cast<uint32_t>(std::strlen(text)));
}

namespace {

std::string Number(uint32_t value) { return std::to_string(value); }

}  // namespace

void RecordingHost::Install(Proc* proc, FylSetSoRtnRoutine setSoRtn, FylSetUserRoutine setUser) {
    qafilter_host::InstallOutputRoutines(this, proc, setSoRtn, setUser);
}

std::string RecordingHost::Joined(const char* separator) const {
    std::string joined;
    for (const std::string& line : log) {
        if (!joined.empty()) joined += separator;
        joined += line;
    }
    return joined;
}

void RecordingHost::Clear() {
    log.clear();
    fields.clear();
}

int32_t RecordingHost::OnBreak(uint32_t code, uint32_t argument) {
    log.push_back("EmitBreak(" + Number(code) + "," + Number(argument) + ")");
    // The callback runs before the queue is looked at, so it can push the answer to this very
    // break.
    if (on_break) on_break(code, argument);
    if (code == QAFILTER_BREAK_SECTION) return section_answer;
    if (record_answers.empty()) return 0;
    int32_t answer = record_answers.front();
    record_answers.pop_front();
    return answer;
}

void RecordingHost::OnValue(const char* text) { log.push_back("EmitValue(" + Quote(text) + ")"); }

void RecordingHost::OnText(const char* text, uint32_t length, uint32_t more) {
    std::string shown = text == nullptr ? "null" : Quote(text);
    // A text "abc" reported with length 5 is logged as "abc"!length.
    if (text != nullptr && std::strlen(text) != length) shown += "!length";
    log.push_back("EmitText(" + shown + "," + Number(length) + "," + Number(more) + ")");
}

void RecordingHost::OnTextMore(const char* text, uint32_t length, uint32_t more) {
    std::string shown = text == nullptr ? "null" : Quote(text);
    if (text != nullptr && std::strlen(text) != length) shown += "!length";
    log.push_back("EmitTextMore(" + shown + "," + Number(length) + "," + Number(more) + ")");
}

void RecordingHost::OnBeginFieldList() { log.push_back("BeginFieldList"); }

void RecordingHost::OnFieldInfo(const FieldInfoRecord* info) {
    fields.push_back(*info);
    // The extra zero byte ends a name that fills its whole array.
    char name[sizeof info->name + 1] = {};
    std::memcpy(name, info->name, sizeof info->name);
    log.push_back("EmitFieldInfo(" + Quote(name) + "," + Number(info->valueClass) + "," +
                  Number(info->nonTextSeen) + "," + Number(info->style) + ")");
}

void RecordingHost::OnEndFieldList() { log.push_back("EndFieldList"); }

void RecordingHost::OnDeclareSection(uint32_t kind, uint32_t argument2, uint32_t argument3) {
    log.push_back("DeclareSection(" + Number(kind) + "," + Number(argument2) + "," +
                  Number(argument3) + ")");
}

}  // namespace qatest
