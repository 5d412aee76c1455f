// The questions a document puts to its user, as the viewer's document
// events turn them into host dialogs and host requests: a password (event
// kind 2, the password question of an encrypted file), questions (kind 3),
// direct notices (kind 4) and the login and security-information dialogs
// (kind 8). Each dialog goes to the host as a query of kind
// HostQuery_dialog (viewer/hostquery.h) with a HostDialog record; its
// answer routine copies the host's answers into the request and runs the
// request's accept or cancel routine.
#pragma once

#include <cstdint>

struct EventProcMsg;
struct FvViewer;
struct HostDialog;

// The host's direct notices of event kind 4, by sub-kind 0 to 6 (sub-kind
// 1 is 0x1001b), and their record.
enum : int32_t {
    Fv_requestDirect0 = 0x1001c,
    Fv_requestDirect1 = 0x1001b,
    Fv_requestDirect2 = 0x1001d,
    Fv_requestDirect3 = 0x1001e,
    Fv_requestDirect4 = 0x1001f,
    Fv_requestDirect5 = 0x10021, // carries the status 0x10000-0x1000d
    Fv_requestDirect6 = 0x10023,
};
struct FvDirectReport {
    int32_t subKind;
    int32_t value;    // sub-kind 5: the status code; else the request's first word
    const char *text; // the request's first text (UTF-8, lent; null: none)
};

// The request code of a direct notice's sub-kind (0 to 6); 0 for another.
int32_t Fv_directRequestCode(int32_t subKind);
// Sub-kind 5's status 1 to 14 as 0x10000 to 0x1000d; 0 for any other
// (nothing is sent then).
int32_t Fv_directStatus(int32_t status);

// Event kinds 2, 3, 4 and 8: the question becomes a host dialog (or, for
// kind 4, a host request). A dialog the host does not show is answered
// "cancelled" at once. Other messages are left alone.
void Fv_onQuestionEvent(FvViewer *viewer, EventProcMsg *msg);

// The dialog code of a question (kind 3 sub-kinds 0-6, kind 8 sub-kinds
// 0-7, kind 2 the password) and its kind word; 0 when the event is no
// dialog. For kind 3 sub-kind 5, value is the sub-type; for sub-kind 4 it
// is non-zero when the request carries a text to show.
int32_t Fv_dialogCode(int32_t eventKind, int32_t subKind, int32_t value);
