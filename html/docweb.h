// Web-layer services that the document model calls: the redirection state
// and load accounting of a document, frame documents, form controls, the
// host's questions, HTML attribute names and the URL-mapping hook. The web
// layer defines the records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/style/prop.h"
#include "document/edr/loadprogress.h"
#include "document/edr/webops.h"

struct EngineContext;
struct EventProc;
struct Edr_Doc;
struct Edr_Node;
struct LoadProgress;
struct Url;
struct VfsHandle;

// The image document's open operation: makes doc a document whose content is
// the one image of stream on grey (handlerData: the image handler's private
// word), with the margins of frameRecord (the Obj of a frame's document: margin
// width, margin height, width, height, placement; null for none). Waits until
// the picture's size is known; the document is marked a single picture
// (Edr_featureSinglePicture). Takes the stream over. 0, the picture's error
// (no codec, damaged data), or Res_stopRequested when the task was asked to
// stop.
[[nodiscard]] int Html_openImageDocument(EngineContext *context, void *handlerData,
                                         VfsHandle *stream, Edr_Doc *doc, const void *frameRecord,
                                         uint32_t flags);

// The "screensize" class of an image document given to group: a rule of the
// picture's page size (width x height in 16.16 inches; the whole width when
// either is 0), a white background and, with a frame record's words (margin
// width, margin height, width, height, placement; null for none), the
// frame's margins (a negative one is none). 0 or an error.
[[nodiscard]] int Html_buildImageClass(EngineContext *context, Edr_Doc *doc, const int32_t *frame,
                                       int32_t width, int32_t height, Edr_Node *group);
// The image node of an image document: an image of url made the last child
// of group, placed with the frame record's placement word (0x60 without a
// frame record); the call waits until the picture is done and then gives its
// page size in *width and *height (either may be null). With "EnableImages"
// off the node is an empty image and the picture is not read. 0, the
// picture's error, or Res_stopRequested when the task was asked to stop.
[[nodiscard]] int Html_createImageNode(EngineContext *context, Edr_Doc *doc, const int32_t *frame,
                                       const Url *url, Edr_Node *group, int32_t *width,
                                       int32_t *height);
// The ready callback of that image (user: the node's wait record): once the
// picture is final, failed or showing its first frame, it copies the
// downloaded bytes into the document's source progress, keeps the result
// and wakes the waiting open.
void Html_imageReady(void *user, int32_t x, int32_t y, int32_t width, int32_t height);

// Creates the embedded sub-document of a frame (kind 2) under its node in doc:
// width and height in 16.16 inches (negative when given by the frame set; -1
// for 0), margin height and width (-1 unset), the frame-border flag and the
// frame's source URL (lent). A frame's source is opened into the new document
// with its frame record (margin width, margin height, width, height and
// placement 0x60; margins of 9 and 15 pixels when both are unset, else an unset
// one is 0) as the open's argument; an inline frame (kind 1) starts empty. 0; 1
// when memory runs out; Res_stopRequested when the task is asked to stop; other
// errors of the document model.
[[nodiscard]] int Html_createSubdocument(EngineContext *context, Edr_Doc *doc, int32_t kind,
                                         Edr_Node *node, int32_t width, int32_t height,
                                         int32_t marginHeight, int32_t marginWidth,
                                         int32_t frameBorder, const Url *source);

// The document's HTTP redirection state: made with the document; destroying
// it cancels a pending redirection first.
[[nodiscard]] int Redirect_create(Edr_Doc *doc);
void Redirect_destroy(Edr_Doc *doc);
// Starts the pending redirection now (what its timer's expiry does): a
// worker job "doRedirectionWorker" follows the target when the policy
// allows. 0 (also when nothing is pending or a job already runs), an error
// of the job's submission, Res_missingArgument without redirection state.
[[nodiscard]] int Redirect_start(Edr_Doc *doc);
// Schedules a redirection of doc to target (taken over) after delay
// milliseconds, replacing a pending one. 0 or an error.
[[nodiscard]] int Redirect_schedule(Edr_Doc *doc, int32_t delay, Url *target);

// Load accounting by category: document/edr/loadprogress.h.

// Form controls of groups of subtype 1 and values of subtypes 2 and 4.
[[nodiscard]] int Form_registerControl(Edr_Node *group);
int Form_unregisterControl(Edr_Doc *doc, Edr_Node *group);
void Form_dropControl(Edr_Doc *doc, Edr_Node *group);
// Frees a control that its group node owns (Form_adoptControl); others
// stay their maker's.
void Form_releaseControl(Edr_Doc *doc, void *control);
void Form_freeValue(void *record);
int Form_setValue(Edr_Node *group, void *value);
int Form_controlEnabled(const void *control);
int Form_controlFlag12(const void *control);
// The control's flag word (0x100, 0x200 and 0x4000 make it focusable,
// 0x400 gives it a default action); Res_formNoWidget for a null control.
[[nodiscard]] int Form_Widget_getFlags(const void *control, uint32_t *flags);
// The control's rectangle {x0, y0, x1, y1}; Res_formNoWidget for a null
// control.
[[nodiscard]] int Form_Widget_getRect(const void *control, int32_t rect[4]);
// Sets the control's rectangle {x0, y0, x1, y1}; Res_formNoWidget for a null
// control.
[[nodiscard]] int Form_Widget_setRect(void *control, const int32_t rect[4]);
// The size the control would like; Res_formNoWidget for a null control.
[[nodiscard]] int Form_Widget_preferredSize(const void *control, int32_t *width, int32_t *height);
// Gives the control the text style of its line (a layout text format), its
// colour (0xAABBGGRR) and its direction. 0 or the control's error.
[[nodiscard]] int Form_Widget_applyStyle(void *control, const void *textFormat, uint32_t colour,
                                         int rightToLeft);
// Bits of the control's flag word that layout reads: document/edr/webops.h.
// Passes an event to a form control's handler. 0 or the handler's error.
[[nodiscard]] int Edr_Widget_sendEvent(EngineContext *context, void *control, void *event);
// The control's kind (kind 144 is not counted among form elements).
[[nodiscard]] int Form_ctlGetKind(const void *control, uint32_t *kind);
// The form group that owns a control group, with a node reference (null
// when none); 0 or an error.
[[nodiscard]] int Form_findOwner(Edr_Doc *doc, Edr_Node *node, Edr_Node **form);
// The number a web page's ordered list starts at (its "start") or a list
// item takes (its "value"): 1 with *number when the element gives one,
// else 0 (*number 0). Reads the node's attributes under the caller's
// read lock.
int Html_listOrdinal(const Edr_Doc *doc, Edr_Node *node, int32_t *number);
// The kind of a form control (128: a kind that takes no width in a line).
uint32_t Form_controlKind(const void *control);
// Appends count characters to the control's label (a button's caption,
// an option's text). 0 or an error.
[[nodiscard]] int Form_ctlAppendLabel(void *control, const char16_t *text, size_t count);
// Sets the control's default value, and its value, to a copy of count
// characters. 0 or an error.
[[nodiscard]] int Form_ctlSetDefault(void *control, const char16_t *text, size_t count);

// A synchronous question to the host (HostQuestion: document/edr/webops.h).
[[nodiscard]] int Host_askQuestion(EventProc *processor, HostQuestion *question);

// Writes the subtree of start in doc back out as HTML text (markup 0: the
// text only), leaving out start itself when skipStart is set: *out = a new
// 16-bit string. 0 or an error.
[[nodiscard]] int Html_serialise(Edr_Doc *doc, Edr_Node *start, int markup, int skipStart,
                                 char16_t **out);

// The HTML attribute id of a name (0 unknown) and the text form of a
// property value (new string or null).
uint32_t Html_attributeId(const char16_t *name, size_t length);
char16_t *Html_attributeText(const Prop *value);

// The application's URL-mapping hook.
int Url_mapHookPresent(EngineContext *context);
int Url_mapHook(EngineContext *context, const Url *url, int *flag);

struct EngineContext;
struct Edr_HandlerDesc;
struct HtmlCloseMatrix;
// The tables tree building reads, kept by the HTML handler: which
// attributes apply to which elements, and which tags end which open
// elements. Both tables are static; the records that point at them are
// the handler's.
struct HtmlHandlerTables {
    const uint8_t (*attributes)[15]; // one row per attribute id
    const HtmlCloseMatrix *closes;
};
// The handler's private data: one word, the tables' record.
struct HtmlHandlerData {
    HtmlHandlerTables *tables;
};
// Fills the HTML handler's descriptor, its private data included. 0, or
// 1 when memory runs out (nothing is left allocated then).
int Html_describe(EngineContext *context, Edr_HandlerDesc *desc);
// The tables of an HTML handler's descriptor, or null.
const HtmlHandlerTables *Html_handlerTables(const Edr_HandlerDesc *desc);
