// Turns the default-style tables into style rules.
#include "html/defaultstyle.h"

#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/text/fmt.h"
#include "platform/api/request.h"

namespace {

// Bit id lives in byte id >> 3 at bit id & 7, e.g. id 13 is bit 5 of byte 1.
int hasBit(const uint8_t *bits, uint32_t id)
{
    return (bits[id >> 3] >> (id & 7)) & 1;
}

void setBit(uint8_t *bits, uint32_t id)
{
    bits[id >> 3] = uint8_t(bits[id >> 3] | 1u << (id & 7));
}

// The okalawidget rule that form controls share: display inherit.
constexpr uint32_t kWidgetDisplay = 29;

} // namespace

int Html_addDefaultProp(uint32_t index, StyleRule *rule)
{
    // An index past the table or a null rule fails with Html_errBadDefaultProp.
    if (index >= Html_defaultPropCount || !rule)
        return Html_errBadDefaultProp;
    const HtmlDefaultProp &d = Html_defaultProps[index];
    Prop value{};
    switch (d.kind) {
    case HtmlDefKind_int: Prop_setInt(&value, uint32_t(d.id), int32_t(d.value)); break;
    case HtmlDefKind_keyword: Prop_setType(&value, uint32_t(d.id), uint16_t(d.value)); break;
    case HtmlDefKind_string:
        // Only font-family is taken from a string record; any other string record adds nothing and
        // succeeds. The value is always "monospace" (9 characters), whatever text the table holds.
        if (d.id != PropId_fontFamily)
            return Res_ok;
        // The copy made by the rule owns its text; the table's text is lent.
        Prop_set(&value, uint32_t(d.id), PropType_ustr, reinterpret_cast<uintptr_t>(u"monospace"),
                 9);
        break;
    case HtmlDefKind_length: Prop_setLength(&value, uint32_t(d.id), int32_t(d.value)); break;
    case HtmlDefKind_em: Prop_setWord(&value, uint32_t(d.id), PropType_em, d.value); break;
    case HtmlDefKind_colour: {
        // The table value is unpacked low byte first, e.g. 0x80402010 gives {0x10, 0x20, 0x40,
        // 0x80}.
        const uint8_t rgba[4] = {uint8_t(d.value), uint8_t(d.value >> 8), uint8_t(d.value >> 16),
                                 uint8_t(d.value >> 24)};
        Prop_setColour(&value, uint32_t(d.id), rgba);
        break;
    }
    case 0:
        // An empty record adds nothing; the debug output names it.
        (void)Fmt_debugLevel(2, "Hit bad property %u for selector'\n", unsigned(index));
        return Res_ok;
    default: return Html_errBadDefaultProp;
    }
    return StyleRule_appendPropOnce(rule, &value);
}

int Html_applyDefaultStyle(HtmlParser *p, uint32_t id)
{
    // Each element id is styled at most once per parser.
    if (id > Html_elementCount || hasBit(p->styled, id))
        return Res_ok;
    // The bit is set before anything is built, so an element whose rule fails is not tried again.
    setBit(p->styled, id);
    StyleRule *rule = nullptr;
    int err = StyleRule_create(&rule);
    if (err)
        return err;
    // Byte 0 of a row is skipped; indices are read from byte 1 until a 0xFF end mark, the end of
    // the row, or the first error.
    for (uint32_t i = 1; i < Html_defaultRowBytes && Html_defaultRows[id][i] != 0xFF && !err; i++)
        err = Html_addDefaultProp(Html_defaultRows[id][i], rule);
    // Form controls share the okalawidget rule, added with the first one.
    if (!err && Html_inSet(HtmlSet_formControl, id) && !hasBit(p->styled, HtmlEl_Okalawidget)) {
        // The bit is set only on success, so a failed widget rule is tried again with the next
        // form control.
        StyleRule *widget = nullptr;
        err = StyleRule_create(&widget);
        if (!err && !(err = Html_addDefaultProp(kWidgetDisplay, widget)) &&
            !(err = StyleRule_addMatch1(widget, HtmlEl_Okalawidget)))
            err = Request_addItem(p->styles, &widget);
        StyleRule_destroy(widget);
        if (!err)
            setBit(p->styled, HtmlEl_Okalawidget);
    }
    // A rule left with no properties is not added to the request.
    if (!err && !StyleRule_hasNoProps(rule) && !(err = StyleRule_addMatch1(rule, id)))
        err = Request_addItem(p->styles, &rule);
    StyleRule_destroy(rule);
    return err;
}

// The rule matches A elements in the given state and sets both the colour and an underline.
int Html_addLinkColour(Request *request, uint32_t state, const uint8_t rgba[4])
{
    StyleRule *rule = nullptr;
    int err = StyleRule_create(&rule);
    if (err)
        return err;
    Prop colour{}, underline{};
    Prop_setColour(&colour, PropId_color, rgba);
    Prop_setType(&underline, PropId_textDecoration, KwId_underline);
    if (!(err = StyleRule_addMatch(rule, HtmlEl_A, state, 11)) &&
        !(err = StyleRule_appendProp(rule, &colour)) &&
        !(err = StyleRule_appendProp(rule, &underline)))
        err = Request_addItem(request, &rule);
    StyleRule_destroy(rule);
    return err;
}

int Html_addDefaultLinkColours(Request *request)
{
    static const uint8_t blue[4] = {0, 0, 0xFF, 0xFF}, purple[4] = {0x80, 0, 0x80, 0xFF};
    // State 8 gets blue and state 16 purple; purple is only added if adding blue succeeded.
    int err = Html_addLinkColour(request, 8, blue);
    return err ? err : Html_addLinkColour(request, 16, purple);
}
