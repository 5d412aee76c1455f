// Embedded objects (object, applet and embed elements) of a page: each
// element opens a plug-in object, its param children and attributes fill
// it, and its end closes it. The objects form a tree that mirrors their
// nesting (an object's content is its fallback); when the outermost one
// closes, every object the engine can show (an image, a document, or a
// movie known by its class id, MIME type or file extension) sizes its
// element, gets its content node, and loses its fallback content.
#pragma once

#include <cstddef>
#include <cstdint>

struct Edr_Doc;
struct Edr_Node;
struct EngineContext;
struct HtmlParser;
struct PluginState;
struct Url;

// Kinds of a param element, by its name.
enum : uint32_t {
    PluginParam_src = 0,
    PluginParam_movie = 1,
    PluginParam_loop = 2,
    PluginParam_wmode = 3,
    PluginParam_bgcolor = 4,
    PluginParam_flashvars = 5,
    PluginParam_other = 6,
};

// Type codes of an object (ids of the extension and MIME table).
enum : uint32_t {
    PluginType_none = 0,
    PluginType_bmp = 4,
    PluginType_word = 6,
    PluginType_movie = 9,
    PluginType_gif = 10,
    PluginType_html = 11,
    PluginType_jpeg = 16,
    PluginType_pdf = 22,
    PluginType_png = 23,
    PluginType_text = 25,
    PluginType_unknown = 36,
};

// The text words of an object, by the attribute that gives each.
enum : uint32_t {
    PluginText_archive = 0,
    PluginText_codeType = 1,
    PluginText_standby = 2,
    PluginText_count = 3,
};

struct PluginParam {
    uint32_t kind;
    char16_t *value; // owned
    PluginParam *next;
};

struct PluginObject {
    Edr_Node *node; // the element (a counted reference), or null
    Edr_Doc *doc;
    int32_t width;
    uint32_t widthUnit; // 0: not given
    int32_t height;
    uint32_t heightUnit;
    // The "border" of the element: the width of the frame round the
    // embedded content (an object that shows its fallback has none).
    int32_t border;
    uint32_t borderUnit; // 0: not given
    Url *classId;        // owned, or null
    Url *codeBase;       // the "codebase" URL as written (owned), or null
    uint32_t mimeType;
    Url *data;     // the resolved data URL (owned), or null
    uint32_t type; // PluginType_*
    // The texts of "archive" and "codetype", then of "standby" (owned, or
    // null); kept with the object, read by nothing here.
    char16_t *texts[PluginText_count];
    uint32_t ownContent; // the object shows its own content (declared only)
    PluginParam *params; // in document order
    PluginParam *lastParam;
    // The tree of open and finished objects.
    PluginObject *parent;
    PluginObject *firstChild;
    PluginObject *lastChild;
    PluginObject *next;
};

// Opens a plug-in object under the current one (or as the root), creating
// the parser's state the first time. 0; 1 when memory runs out.
[[nodiscard]] int Plugin_begin(HtmlParser *p);
// Closes the current object; closing the root embeds the whole tree and
// frees it. Nothing when no object is open. 0, or the first error of the
// embedding (1 when memory runs out, Res_stopRequested when stopped).
[[nodiscard]] int Plugin_end(EngineContext *context, HtmlParser *p);
// Embeds the objects of the tree at root in document order, each one the
// engine can show (an embedded object's nested objects were its fallback
// and are left alone). 0, or 1 when memory runs out, Res_stopRequested
// when stopped; other failures of one object leave its fallback.
[[nodiscard]] int Plugin_embedAll(EngineContext *context, HtmlParser *p, PluginObject *root);
// Frees the state and every object still in it (null allowed).
void Plugin_free(PluginState *state);

// The object open now, or null.
PluginObject *Plugin_current(PluginState *state);

// Setters of the current object (nothing when none is open). The node
// gets a reference; URLs are taken over (freed when no object is open).
[[nodiscard]] int Plugin_setNode(PluginState *state, Edr_Doc *doc, Edr_Node *node);
void Plugin_setData(PluginState *state, Url *url);
void Plugin_setClassId(PluginState *state, Url *url);
void Plugin_setCodeBase(PluginState *state, Url *url);
// One of the text words (PluginText_*): a copy of the text replaces the
// one held. 0; 1 when the copy cannot be made (the word is left as it was).
[[nodiscard]] int Plugin_setText(PluginState *state, uint32_t which, const char16_t *text,
                                 size_t length);
// A MIME type given as text: its type code.
void Plugin_setMimeType(PluginState *state, const char16_t *text, size_t length);
// A width or height (16.16) with its unit code (2 for inches): below one
// pixel but from 512 it counts as one pixel (682).
void Plugin_setWidth(PluginState *state, int32_t value, uint32_t unit);
void Plugin_setHeight(PluginState *state, int32_t value, uint32_t unit);
// The border width (16.16, unit code as for the sizes) that frames the
// object's content once it is embedded: solid when above 0.
void Plugin_setBorder(PluginState *state, int32_t value, uint32_t unit);
void Plugin_setOwnContent(PluginState *state, uint32_t flag);
// A param of the current object: names by their own length, ignoring case
// ("movie", "src", "loop", "wmode", "bgcolor", "flashvars"); other names
// are ignored. 0; 1 when the value cannot be copied (the param is dropped).
[[nodiscard]] int Plugin_addParam(PluginState *state, const char16_t *name, size_t nameLength,
                                  const char16_t *value, size_t valueLength);

// The type an object takes: its own, else its data URL's file extension,
// else the movie type for the movie class id; none or unknown shows the
// fallback.
uint32_t Plugin_decideType(const PluginObject *object);
