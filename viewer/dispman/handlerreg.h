// The display manager's handler registry: clients register a function
// with its data and get back a key (the entry's own address); a caller
// holding a key record reaches the function through the registry.
//
// The display manager owns one registry (DispmanCtx::handlers), made at
// its start-up and freed at its end. Every operation but init and fini
// takes the owner, the display manager, and reaches the registry through
// it, so the interface handed to clients can be called with its own owner:
// iface.registerFn(iface.owner, function, data).
#pragma once

#include <cstdint>

#include "core/container/coll.h"

struct DispmanCtx;
struct HandlerRegistry;

// A registered handler: called with the registry's owner, the data word
// and the caller's argument.
typedef int (*HandlerRegFn)(DispmanCtx *owner, void *data, void *argument);

// The interface handed to clients: the owner and the two operations
// (register, whose name is a reserved word, and unregister).
struct HandlerRegIface {
    DispmanCtx *owner;
    void *(*registerFn)(DispmanCtx *owner, HandlerRegFn function, void *data);
    int (*unregister)(DispmanCtx *owner, void *key);
};

struct HandlerRegistry {
    DispmanCtx *owner; // the display manager, whose handlers word points here
    intptr_t word;
    HandlerRegIface iface;
    Coll entries;
};

// What a caller gives HandlerReg_call: the key in the third word and, when
// non-null, a data word that replaces the one registered.
struct HandlerKeyRecord {
    void *callerWords[2]; // the caller's, not read
    void *key;
    void *data;
};

// Sets up an empty registry for owner. 0; 1 when the entry list cannot be
// made.
int HandlerReg_init(HandlerRegistry *registry, DispmanCtx *owner);
// Frees every entry and the entry list.
void HandlerReg_fini(HandlerRegistry *registry);
// Registers function with data at the front of owner's registry; the key,
// or null when out of memory or when owner has no registry.
void *HandlerReg_add(DispmanCtx *owner, HandlerRegFn function, void *data);
// Removes and frees the entry of key from owner's registry. 0;
// Res_nullInput when the key is not registered or owner has no registry.
int HandlerReg_remove(DispmanCtx *owner, void *key);
// Calls the handler of record->key with (owner, data, argument) and gives
// its result; 0 without calling anything when the key is not registered
// (or owner has no registry).
int HandlerReg_call(DispmanCtx *owner, const HandlerKeyRecord *record, void *argument);
