#pragma once

namespace platform {
struct EventSource;
}

// One event source of the event log, registered for as long as the object lives.
class O_EventLog {
public:
    // Registers the source on the local computer; when that fails, events are dropped.
    explicit O_EventLog(const char* sourceName);
    virtual ~O_EventLog();
    O_EventLog(const O_EventLog&) = delete;
    O_EventLog& operator=(const O_EventLog&) = delete;

    // Writes one event with text as its insertion string: severity 0 as information
    // (id 0x00070001), 1 as a warning (0x80070002), 2 as an error (0xC0070003).
    void report(unsigned severity, const char* text);

private:
    platform::EventSource* handle_;
};
