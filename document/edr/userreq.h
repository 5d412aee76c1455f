// Requests a document makes of its user: questions (event-processor
// messages of kind 3), direct notices for the host (kind 4) and the login
// and security-information dialogs (kind 8). The viewer turns each into a
// host dialog or request and hands the answer back into the request.
//
// A request is reference-counted: the asker keeps one reference and every
// message that carries it holds one more, so an answer that comes after
// the asker gave up still writes into a live record. The message payload
// is an EventProcCustomMsg whose data is the request and whose word is the
// kind (3, 4 or 8).
#pragma once

#include <atomic>
#include <cstdint>

struct EventProc;
struct EventProcMsg;
struct Url;
struct Edr_UserRequest;

enum : int32_t {
    EventProc_kindQuestion = 3, // sub-kinds 0-6: a question for the user
    EventProc_kindDirect = 4,   // sub-kinds 0-6: a notice that goes straight to the host
    EventProc_kindLogin = 8,    // sub-kinds 0-3: login; 4-7: security information

    Edr_UserRequest_texts = 6,
    Edr_UserRequest_accepted = 0x10000, // the user agreed (status)
    Edr_UserRequest_cancelled = 0x10001,
};

// The requester's accept (accepted 1) or cancel (0) routine, run once when
// the answer is in (on the application thread, or inside the host's reply
// call when the host answers a dialog).
typedef void (*Edr_UserRequestFn)(Edr_UserRequest *request, int accepted, void *argument);

struct Edr_UserRequest {
    std::atomic<uint32_t> refs;
    int32_t subKind;
    int32_t words[3];                   // numbers the dialog shows or the request carries
    int32_t flag;                       // a yes/no word of the request
    int32_t fields[2];                  // two words whose presence chooses a question's kind
    Url *url;                           // a URL the question is about (owned; may be null)
    char *texts[Edr_UserRequest_texts]; // 8-bit texts the user is shown (owned)
    int64_t dates[2];                   // seconds since 1970 (0: none)
    // The user's answers, set only when the dialog was accepted.
    char *answers[2];   // 8-bit (owned)
    char16_t *user;     // a login's user name, 16-bit (owned)
    char16_t *password; // a login's password, 16-bit (owned)
    int32_t answered;   // a text question was answered
    int32_t status;     // 0 until answered, then accepted or cancelled
    Edr_UserRequestFn done;
    void *doneArgument;
    // Frees doneArgument when the last reference goes (null: the argument
    // is not the request's), whether or not an answer ever came.
    void (*freeArgument)(void *argument);
};

// A new request with one reference, every word zero. 0 or 1.
[[nodiscard]] int Edr_UserRequest_create(Edr_UserRequest **out);
void Edr_UserRequest_addRef(Edr_UserRequest *request);
// Drops a reference; the last frees the request and what it owns. Null is allowed.
void Edr_UserRequest_release(Edr_UserRequest *request);

// Posts the request as a message of kind 3, 4 or 8 (the message holds a
// reference of its own). Results as EventProc_post; Res_missingArgument for
// another kind or a null request.
[[nodiscard]] int Edr_UserRequest_post(EventProc *processor, int32_t kind,
                                       Edr_UserRequest *request);
// The request a message of kind 3, 4 or 8 carries (lent), or null.
Edr_UserRequest *Edr_UserRequest_ofMessage(const EventProcMsg *msg);
