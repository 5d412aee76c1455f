// A small PostScript token reader.
//
// The text CMap readers and the Type 1 font loader read their input as a
// sequence of tokens: names, integers, literal names, strings (literal or
// hex) and the delimiters of arrays, procedures and dictionaries. Each
// token is a record owned by the caller until PsToken_free; its text lives
// in the record. Freed records go back to their reader, which hands them
// out again, so a parse makes a handful of records rather than one per
// token (a record freed after its reader is gone is simply freed). Errors
// are kept in
// the reader: a call that returns no token leaves 0 (the end of the
// input), 1 (out of memory), 2816 (a syntax error) or the stream's status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/container/pstoken.h"

struct ByteStream;
struct PsLexer;
struct PsTokenPool;

enum : uint32_t {
    PsToken_name = 0,    // executable name, delimiter or a number that is not a plain integer
    PsToken_integer = 1, // digits only
    PsToken_literal = 2, // "/name", without its slash
    PsToken_string = 3,  // from a literal or a hex string
};

enum : int {
    PsLexer_syntaxError = 2816,
};

struct PsToken {
    uint32_t kind;
    char *text;      // NUL-terminated copy of the token's bytes (in the record)
    uint32_t length; // bytes of text
    int32_t value;   // kind 1 only
};

// A token reader of the shared kind: read it through PsToken_next,
// PsToken_status and PsToken_destroy on &lexer->base; the tokens that
// PsToken_next returns are PsToken records.
struct PsLexer {
    TokenReader base;   // its operations: this reader's next, status, destroy
    ByteStream *stream; // not owned
    int32_t statusWord;
    uint8_t *buffer;   // reused for every token
    uint32_t capacity; // 64 bytes first, then doubled
    PsTokenPool *pool; // the records of this reader's tokens
};

// *out = a reader over stream (the caller's). 0 or 1. Through the
// reader's base: PsToken_next gives the next PsToken (the caller frees
// it), or null at the end of the input or on an error; PsToken_status
// gives the status word and clears it; PsToken_destroy frees the reader
// and its buffer, not the stream.
[[nodiscard]] int PsLexer_create(ByteStream *stream, PsLexer **out);
// Frees a token (null allowed).
void PsToken_free(PsToken *token);
// 1 when the token's text has the same length and bytes as text.
int PsToken_equals(const PsToken *token, const char *text);
// True for the bytes that end a name and start a token of their own:
// ( ) < > [ ] { } / %.
constexpr bool PsLexer_isDelimiter(int c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

// The byte a backslash escape of a string stands for: \n, \r, \t, \b and
// \f their control characters, a line end -1 (the string continues on the
// next line, nothing is added), any other byte itself. Octal escapes are
// the caller's.
inline int PsString_escapedByte(int e)
{
    switch (e) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'b': return '\b';
    case 'f': return '\f';
    case '\r':
    case '\n': return -1;
    default: return e;
    }
}
