// The kinds of document the engine opens, registered with the engine's
// document-type registry at start-up.
#include "app/dockinds.h"

#include "document/import/plaintext.h"
#include "document/types/doctype.h"
#include "graphics/image.h"
#include "html/docweb.h"
#include "html/imagehandler.h"
#include "office/powerpoint/ppt.h"
#include "pdf/pdf.h"
#include "spreadsheet/reader/excel.h"
#include "word/reader/word.h"

int Host_registerHandlers(EngineContext *context)
{
    const Edr_DescribeFn order[] = {
        Word_describe,    Excel_describe, Ppt_describe,  ImageDA_register,
        TextDoc_describe, Pdf_describe,   Html_describe,
    };
    // Starts at 1 and is ANDed with each registration's answer, so a single refusal (0) makes the
    // result 0, while the loop still goes on to register every handler after the one that failed.
    int all = 1;
    for (Edr_DescribeFn describe : order)
        all &= Engine_registerHandler(context, describe);
    return all;
}

int App_registerPdfHandler(const RequestHandlerReg *host)
{
    // The record is checked before its context is read, so a null record returns 0 without
    // touching the registry.
    if (!host || !host->context)
        return 0;
    return Engine_registerHandler(host->context, Pdf_describe);
}
