// A readable, indented rendering of a document tree, for the command-line
// tools and the tests.
//
// One line per node, two spaces of indent per level: groups with their
// element code, class ids and link (their own or the one given to them), text nodes with their text
// in quotes (escaped, whole), image nodes with their picture's URL, form controls with their kind,
// name, value and state, other nodes by their type. It reads the tree under the document's read
// lock, so it runs on an engine task.
#include "host/headless/headless.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mem/mem.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "html/docweb.h"
#include "html/forms/controls.h"
#include "platform/url/url.h"

namespace {

struct Out {
    char *text;
    size_t len;
    size_t cap;
    int failed;
    const char *base; // the document's folder URL: image URLs are shown from it
};

// Room for n more bytes and the closing zero; false (and failed set) when
// the buffer cannot grow.
bool reserve(Out *o, size_t n)
{
    if (o->failed)
        return false;
    if (o->len + n + 1 <= o->cap)
        return true;
    size_t cap = (o->cap ? o->cap * 2 : 1024) + n;
    char *grown = static_cast<char *>(realloc(o->text, cap));
    if (!grown) {
        o->failed = 1;
        return false;
    }
    o->text = grown;
    o->cap = cap;
    return true;
}

void add(Out *o, const char *format, ...)
{
    if (o->failed)
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        o->failed = 1;
    if (n >= 0 && reserve(o, size_t(n))) {
        vsnprintf(o->text + o->len, o->cap - o->len, format, args);
        o->len += size_t(n);
    }
    va_end(args);
}

// One UTF-16 unit sequence as escaped UTF-8, in quotes. Written straight
// into the buffer: a text of many megabytes costs a pass over its
// characters, not a formatted print of each.
void addText(Out *o, const char16_t *chars, uint32_t length)
{
    static const char hex[] = "0123456789abcdef";
    // Each unit writes at most six bytes ("\uXXXX"; a surrogate pair's four
    // bytes come from two units).
    if (!reserve(o, size_t(length) * 6 + 2))
        return;
    char *p = o->text + o->len;
    *p++ = '"';
    for (uint32_t i = 0; i < length; i++) {
        uint32_t c = chars[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[++i] - 0xDC00);
        if (c == '"' || c == '\\') {
            *p++ = '\\';
            *p++ = char(c);
        } else if (c == '\n') {
            *p++ = '\\';
            *p++ = 'n';
        } else if (c == '\t') {
            *p++ = '\\';
            *p++ = 't';
        } else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c < 0xE000)) {
            *p++ = '\\';
            *p++ = 'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                *p++ = hex[(c >> shift) & 0xF];
        } else if (c < 0x80) {
            *p++ = char(c);
        } else if (c < 0x800) {
            *p++ = char(0xC0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *p++ = char(0xE0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        } else {
            *p++ = char(0xF0 | (c >> 18));
            *p++ = char(0x80 | ((c >> 12) & 0x3F));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        }
    }
    *p++ = '"';
    *p = 0;
    o->len = size_t(p - o->text);
}

// A form control group: " control KIND", its name and value when it has
// them, and whether it is checked or selected.
void addControl(Out *o, Edr_Node *node, const Edr_Group *g)
{
    if (Edr_Node_subtype(node) != Edr_Subtype_formControl || !g->subtypeValue)
        return;
    FormWidget *w = static_cast<FormWidget *>(g->subtypeValue);
    uint32_t kind = 0;
    // Only a null control fails, and w is not null; kind stays 0 otherwise.
    (void)Form_ctlGetKind(w, &kind);
    if (!kind)
        return; // an inner part of a control
    add(o, " control %u", kind);
    char16_t *text = nullptr;
    if (Form_ctlGetName(w, &text) == 0 && text && text[0]) {
        add(o, " name ");
        addText(o, text, uint32_t(Ustr_len(text)));
    }
    Mem_free(text);
    text = nullptr;
    if (Form_ctlGetValue(w, &text) == 0 && text) {
        add(o, " value ");
        addText(o, text, uint32_t(Ustr_len(text)));
    }
    Mem_free(text);
    int on = 0;
    if (kind == FormKind_option) {
        if (Form_ctlIsSelected(w, &on) == 0 && on)
            add(o, " selected");
    } else if (Form_ctlIsChecked(w, &on) == 0 && on) {
        add(o, " checked");
    }
}

const char *typeName(uint32_t type)
{
    switch (type) {
    case Edr_NodeType_path: return "path";
    case Edr_NodeType_picture: return "picture";
    case Edr_NodeType_subdoc: return "subdocument";
    case Edr_NodeType_data: return "data";
    case Edr_NodeType_image: return "image";
    case Edr_NodeType_blob: return "blob";
    case Edr_NodeType_drawList: return "drawing";
    case Edr_NodeType_grid: return "grid";
    default: return "node";
    }
}

// Indentation stops growing here: a tree nested deeper than this prints its
// deeper lines at this indentation with their depth in brackets, so that
// the output grows with the nodes, not with the square of the depth.
constexpr int maxIndent = 100;

void addIndent(Out *o, int depth)
{
    static const char spaces[] = "                                                  ";
    int n = depth < maxIndent ? depth : maxIndent;
    for (; n > 0; n -= 25)
        add(o, "%.*s", 2 * (n < 25 ? n : 25), spaces);
    if (depth > maxIndent)
        add(o, "[%d] ", depth);
}

// One node's line (and, for a group, only its own line).
void addLine(Out *o, Edr_Node *node, int depth)
{
    addIndent(o, depth);
    uint32_t type = Edr_Node_type(node);
    if (type == Edr_NodeType_group) {
        Edr_Group *g = Edr_Node_group(node);
        add(o, "group %u", g ? g->element : 0);
        if (g && g->ids) {
            add(o, " ids");
            for (const uint32_t *id = g->ids; *id; id++)
                add(o, " %u", *id);
        }
        if (g && Edr_Node_subtype(node) == Edr_Subtype_url && g->subtypeValue) {
            char *url = Url_toUtf8(static_cast<const Url *>(g->subtypeValue), UrlPart_all);
            add(o, " link %s", url ? url : "?");
            Mem_free(url);
        } else if (g && g->ext && g->ext->url) {
            // A link target given to the group (an anchor, an image map's
            // area).
            Url *unpacked = Url_unpack(g->ext->url);
            char *url = unpacked ? Url_toUtf8(unpacked, UrlPart_all) : nullptr;
            add(o, " link %s", url ? url : "?");
            Mem_free(url);
            Url_free(unpacked);
        }
        if (g)
            addControl(o, node, g);
        // The group's own text (an image's alternative text).
        if (g && g->ext && g->ext->text && g->ext->text[0]) {
            add(o, " text ");
            addText(o, g->ext->text, uint32_t(Ustr_len(g->ext->text)));
        }
        add(o, "\n");
        return;
    }
    if (type == Edr_NodeType_text) {
        Edr_TextNode *t = Edr_Node_textPayload(node);
        add(o, "text ");
        if (t)
            addText(o, t->chars, t->length);
        add(o, "\n");
        return;
    }
    add(o, "%s", typeName(type));
    if (type == Edr_NodeType_image) {
        const Edr_ImageNode *im = Edr_Node_imagePayload(node);
        const Url *url = im ? im->imageUrl : nullptr;
        char *text = url ? Url_toUtf8(url, UrlPart_all) : nullptr;
        size_t skip =
            o->base && text && !strncmp(text, o->base, strlen(o->base)) ? strlen(o->base) : 0;
        if (text && text[skip])
            add(o, " %s", text + skip);
        Mem_free(text);
    }
    add(o, "\n");
}

// The node's line and, with children, its subtree in document order, walked
// without recursion (a document nested hundreds of thousands of levels
// deep must not exhaust the stack): down to the first child, else on to the
// next sibling of the nearest node on the way back up.
void addNode(Out *o, Edr_Node *node, int depth, int children = 1)
{
    addLine(o, node, depth);
    if (!children || Edr_Node_type(node) != Edr_NodeType_group)
        return;
    Edr_Node *at = Edr_Node_firstChild(node);
    int level = depth + 1;
    while (at && !o->failed) {
        addLine(o, at, level);
        Edr_Node *down =
            Edr_Node_type(at) == Edr_NodeType_group ? Edr_Node_firstChild(at) : nullptr;
        if (down) {
            at = down;
            level++;
            continue;
        }
        while (at && at != node && !Edr_Node_nextSibling(at)) {
            at = Edr_Node_parent(at);
            level--;
        }
        at = at && at != node ? Edr_Node_nextSibling(at) : nullptr;
    }
}

} // namespace

char *Headless_dumpTree(Edr_Doc *doc)
{
    return Headless_dumpBranch(doc, doc ? Edr_Doc_root(doc) : nullptr, 0, 1);
}

char *Headless_dumpBranch(Edr_Doc *doc, Edr_Node *node, int depth, int children)
{
    Out o{};
    if (!doc) {
        add(&o, "(no document)\n");
        return o.text;
    }
    Edr_Doc_readLock(doc);
    char *base = doc->url ? Url_toUtf8(doc->url, UrlPart_all) : nullptr;
    if (char *slash = base ? strrchr(base, '/') : nullptr) {
        slash[1] = 0;
        o.base = base;
    }
    if (node)
        addNode(&o, node, depth, children);
    else
        add(&o, "(empty)\n");
    Edr_Doc_readUnlock(doc);
    Mem_free(base);
    if (o.failed) {
        free(o.text);
        return nullptr;
    }
    return o.text;
}
