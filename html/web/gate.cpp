// Shared-exclusive gate.
#include "html/web/gate.h"

#include "core/mem/mem.h"
#include "core/result.h"

// The fields are set before the lock and semaphore exist; when the semaphore cannot be made, the
// lock is finished, so a failure leaves nothing to clean up.
int Gate_init(EngineContext *context, Gate *gate, uint8_t maxShared)
{
    gate->maxShared = maxShared;
    gate->shared = 0;
    gate->exclusive = 0;
    int err = Lock_init(context, &gate->lock);
    if (err)
        return err;
    err = Sem_init(context, &gate->wake, 0, 1);
    if (err)
        // A gate that cannot be made leaves no lock behind.
        Lock_fini(&gate->lock);
    return err;
}

// *out is cleared first, so the caller finds null after every failure, including a failed
// Gate_init, whose record is freed here.
int Gate_create(EngineContext *context, Gate **out, uint8_t maxShared)
{
    *out = nullptr;
    Gate *gate = static_cast<Gate *>(Mem_calloc(1, sizeof(Gate)));
    if (!gate)
        return Res_noMemory;
    int err = Gate_init(context, gate, maxShared);
    if (err) {
        Mem_free(gate);
        return err;
    }
    *out = gate;
    return Res_ok;
}

// A held gate is refused and left whole, so the caller can let the holders leave and call again.
int Gate_fini(Gate *gate)
{
    if (Gate_isHeld(gate))
        return Res_gateHeld;
    Sem_fini(&gate->wake);
    Lock_fini(&gate->lock);
    return Res_ok;
}

// A gate that Gate_fini refuses is neither finished nor freed.
int Gate_destroy(Gate *gate)
{
    if (!gate)
        return Res_ok;
    int err = Gate_fini(gate);
    if (err)
        return err;
    Mem_free(gate);
    return Res_ok;
}

int Gate_enterShared(Gate *gate)
{
    // The lock is dropped around each wait because the exclusive holder needs it to leave. A woken
    // thread checks the flag again before going on.
    Lock_acquire(&gate->lock);
    while (gate->exclusive) {
        Lock_release(&gate->lock);
        Sem_wait(&gate->wake);
        Lock_acquire(&gate->lock);
    }
    int err = Res_ok;
    // The limit is checked only after any exclusive holder has gone, and reaching it does not
    // wait: the caller gets Res_gateFull at once.
    if (gate->shared >= gate->maxShared)
        err = Res_gateFull;
    else
        gate->shared++;
    Lock_release(&gate->lock);
    return err;
}

int Gate_leaveShared(Gate *gate)
{
    Lock_acquire(&gate->lock);
    int err = Res_ok;
    if (gate->shared == 0) {
        err = Res_gateNotHeld;
    } else if (--gate->shared == 0) {
        Sem_signal(&gate->wake);
    }
    Lock_release(&gate->lock);
    return err;
}

int Gate_enterExclusive(Gate *gate)
{
    Lock_acquire(&gate->lock);
    // Both kinds of holder block an exclusive entry, so it proceeds only once shared reaches 0 and
    // no exclusive holder remains.
    while (gate->shared || gate->exclusive) {
        Lock_release(&gate->lock);
        Sem_wait(&gate->wake);
        Lock_acquire(&gate->lock);
    }
    gate->exclusive = 1;
    Lock_release(&gate->lock);
    return Res_ok;
}

int Gate_leaveExclusive(Gate *gate)
{
    Lock_acquire(&gate->lock);
    int err = Res_ok;
    if (!gate->exclusive) {
        err = Res_gateNotHeld;
    } else {
        gate->exclusive = 0;
        // One waiter is woken, which may be either a shared or an exclusive one; it rechecks the
        // counters itself.
        Sem_signal(&gate->wake);
    }
    Lock_release(&gate->lock);
    return err;
}

int Gate_isHeld(Gate *gate)
{
    // The counters are read without taking the lock.
    return gate->shared != 0 || gate->exclusive != 0;
}

int Gate_sharedCount(Gate *gate, uint32_t *count)
{
    // A null count pointer is allowed; only the yes or no answer is returned then.
    if (count)
        *count = gate->shared;
    return gate->shared != 0;
}
