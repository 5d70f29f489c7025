// recording_host.cpp -- the recording host's output routines
#include "recording_host.h"

#include <cstdio>
#include <cstring>

namespace qatest {

std::string Quote(const char* text, uint32_t length) {
    std::string quoted = "\"";
    for (uint32_t i = 0; i < length; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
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
    if (text == nullptr) return "null";
    return Quote(text, static_cast<uint32_t>(std::strlen(text)));
}

namespace {

template <typename Routine>
FylRoutine AsRoutine(Routine routine) {
    return reinterpret_cast<FylRoutine>(routine);
}

std::string Number(uint32_t value) { return std::to_string(value); }

}  // namespace

void RecordingHost::Install(Proc* proc, FylSetSoRtnRoutine setSoRtn, FylSetUserRoutine setUser) {
    auto address = reinterpret_cast<uint64_t>(this);
    setUser(static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32), proc);
    setSoRtn(QAFILTER_SLOT_EMIT_BREAK, AsRoutine(&OnBreak), proc);
    setSoRtn(QAFILTER_SLOT_EMIT_VALUE, AsRoutine(&OnValue), proc);
    setSoRtn(QAFILTER_SLOT_EMIT_TEXT, AsRoutine(&OnText), proc);
    setSoRtn(QAFILTER_SLOT_EMIT_TEXT_MORE, AsRoutine(&OnTextMore), proc);
    setSoRtn(QAFILTER_SLOT_BEGIN_FIELD_LIST, AsRoutine(&OnBeginFieldList), proc);
    setSoRtn(QAFILTER_SLOT_EMIT_FIELD_INFO, AsRoutine(&OnFieldInfo), proc);
    setSoRtn(QAFILTER_SLOT_END_FIELD_LIST, AsRoutine(&OnEndFieldList), proc);
    setSoRtn(QAFILTER_SLOT_DECLARE_SECTION, AsRoutine(&OnDeclareSection), proc);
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

RecordingHost* RecordingHost::Self(uint32_t user1, uint32_t user2) {
    auto address = (static_cast<uint64_t>(user2) << 32) | user1;
    return reinterpret_cast<RecordingHost*>(static_cast<uintptr_t>(address));
}

int32_t RecordingHost::OnBreak(uint32_t code, uint32_t argument, uint32_t user1, uint32_t user2) {
    RecordingHost* self = Self(user1, user2);
    self->log.push_back("EmitBreak(" + Number(code) + "," + Number(argument) + ")");
    if (self->on_break) self->on_break(code, argument);
    if (code == QAFILTER_BREAK_SECTION) return self->section_answer;
    if (self->record_answers.empty()) return 0;
    int32_t answer = self->record_answers.front();
    self->record_answers.pop_front();
    return answer;
}

int32_t RecordingHost::OnValue(const char* text, uint32_t user1, uint32_t user2) {
    Self(user1, user2)->log.push_back("EmitValue(" + Quote(text) + ")");
    return 0;
}

int32_t RecordingHost::OnText(const char* text, uint32_t length, uint32_t more, uint32_t user1,
                              uint32_t user2) {
    RecordingHost* self = Self(user1, user2);
    std::string shown = text == nullptr ? "null" : Quote(text);
    if (text != nullptr && std::strlen(text) != length) shown += "!length";
    self->log.push_back("EmitText(" + shown + "," + Number(length) + "," + Number(more) + ")");
    return 0;
}

int32_t RecordingHost::OnTextMore(const char* text, uint32_t length, uint32_t more,
                                  uint32_t user1, uint32_t user2) {
    RecordingHost* self = Self(user1, user2);
    std::string shown = text == nullptr ? "null" : Quote(text);
    if (text != nullptr && std::strlen(text) != length) shown += "!length";
    self->log.push_back("EmitTextMore(" + shown + "," + Number(length) + "," + Number(more) +
                        ")");
    return 0;
}

int32_t RecordingHost::OnBeginFieldList(uint32_t user1, uint32_t user2) {
    Self(user1, user2)->log.push_back("BeginFieldList");
    return 0;
}

int32_t RecordingHost::OnFieldInfo(const FieldInfoRecord* info, uint32_t user1, uint32_t user2) {
    RecordingHost* self = Self(user1, user2);
    self->fields.push_back(*info);
    char name[sizeof info->name + 1] = {};
    std::memcpy(name, info->name, sizeof info->name);
    self->log.push_back("EmitFieldInfo(" + Quote(name) + "," + Number(info->valueClass) + "," +
                        Number(info->nonTextSeen) + "," + Number(info->style) + ")");
    return 0;
}

int32_t RecordingHost::OnEndFieldList(uint32_t user1, uint32_t user2) {
    Self(user1, user2)->log.push_back("EndFieldList");
    return 0;
}

int32_t RecordingHost::OnDeclareSection(uint32_t kind, uint32_t argument2, uint32_t argument3,
                                        uint32_t user1, uint32_t user2) {
    Self(user1, user2)->log.push_back("DeclareSection(" + Number(kind) + "," + Number(argument2) +
                                      "," + Number(argument3) + ")");
    return 0;
}

}  // namespace qatest
