// recording_host.h -- output routines that log every call and answer breaks from a script
//
// The log holds one line per call, for example
//   DeclareSection(2,0,0)  BeginFieldList  EmitFieldInfo("Name",12,0,1)
//   EmitText("Hello",5,0)  EmitValue("1,234.00")  EmitValue(null)  EmitBreak(5,3600)
// Texts are shown with bytes outside printable ASCII as \xNN.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "qafilter.h"
#include "qafilter_host.hpp"

namespace qatest {

std::string Quote(const char* text);
std::string Quote(const char* text, uint32_t length);

class RecordingHost {
public:
    // Installs the eight output routines and the pass-through values (which
    // carry this object's address) into `proc`.
    void Install(Proc* proc, FylSetSoRtnRoutine setSoRtn = &FylSetSoRtn,
                 FylSetUserRoutine setUser = &FylSetUser);

    std::vector<std::string> log;
    std::vector<FieldInfoRecord> fields;  // copies of every EmitFieldInfo record

    // Answers to record breaks (code 5), taken in order; once used up, record
    // breaks are answered 0.  Section breaks (code 2) are answered 1.
    std::deque<int32_t> record_answers;
    int32_t section_answer = 1;

    // Called at every break before it is answered (code, argument).
    std::function<void(uint32_t, uint32_t)> on_break;

    std::string Joined(const char* separator = "\n") const;
    void Clear();

private:
    // The output routines, called through the trampolines of qafilter_host.hpp.
    friend struct qafilter_host::Trampolines<RecordingHost>;
    int32_t OnBreak(uint32_t code, uint32_t argument);
    void OnValue(const char* text);
    void OnText(const char* text, uint32_t length, uint32_t more);
    void OnTextMore(const char* text, uint32_t length, uint32_t more);
    void OnBeginFieldList();
    void OnFieldInfo(const FieldInfoRecord* info);
    void OnEndFieldList();
    void OnDeclareSection(uint32_t kind, uint32_t argument2, uint32_t argument3);
};

}  // namespace qatest
