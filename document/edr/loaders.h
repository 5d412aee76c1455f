// The document's loader list: the loads that feed a document (its own
// source and the resources it pulls in) each hold an entry with an active
// word while they run. A stop marks the entries inactive; a loader reads
// its word between steps and ends its load when it is cleared.
//
// The list has its own lock (the document's record lock, held only while
// the list or a word changes); an entry is freed by the loader that added
// it, or with the document when it is still there at destruction.
#pragma once

#include <cstdint>

struct Edr_Doc;

// Kinds of loader.
enum : int32_t {
    Edr_Loader_source = 0,   // the document's own data
    Edr_Loader_resource = 1, // a resource the document refers to
};

struct Edr_Loader {
    int32_t kind;   // Edr_Loader_*
    int32_t active; // 1 while the load may go on
    Edr_Loader *next;
};

// Adds an active loader of kind (0 or 1) to the document's list. 0; 1
// without memory; Res_missingArgument without document, out pointer or
// for another kind.
[[nodiscard]] int Edr_Doc_addLoader(Edr_Doc *doc, int32_t kind, Edr_Loader **out);
// Takes the loader off the list and frees it (nothing when it is not on it).
void Edr_Doc_removeLoader(Edr_Doc *doc, Edr_Loader *loader);
// 1 while the loader's active word is set; 0 once it was cleared or for null.
int Edr_Doc_loaderActive(Edr_Doc *doc, const Edr_Loader *loader);
// Clears the active word of every entry of kind 0 when mask bit 0 is set
// and of every entry of kind 1 when mask bit 1 is set.
void Edr_Doc_clearLoaderMarks(Edr_Doc *doc, uint32_t mask);
// Frees whatever entries are left (the document's destruction).
void Edr_Doc_freeLoaders(Edr_Doc *doc);
