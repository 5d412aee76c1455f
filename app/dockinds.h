// The kinds of document the engine opens: one registry, filled at start-up
// for every host.
#pragma once

struct EngineContext;
struct RequestHandlerReg;

// Registers the document handlers with the context's document-type
// registry, in the order Word, Excel, PowerPoint, images, plain text, PDF,
// HTML (the registry's tie order: the first handler of several that rate
// a stream equally wins). 1 when every registration was accepted, else 0.
int Host_registerHandlers(EngineContext *context);

// Registers the PDF handler alone for a host that registers its handlers
// itself: Engine_registerHandler with the PDF describe routine when the
// record's engine context is set (the record's own describe routine is not
// used). 1 when the registry accepted it; 0 for a null record or context,
// or when it was refused.
int App_registerPdfHandler(const RequestHandlerReg *host);
