/*
 * Creates an unowned mutex and an auto-reset wake event for the accessors to hand out; destruction
 * closes both and frees the job array.
 */
#include "app/JobScheduler.h"

#include "base/Exceptions.h"
#include "platform/win/Kernel.h"

JobScheduler::JobScheduler()
{
    mutex_ = CreateMutexW(nullptr, FALSE, nullptr);
    if (!mutex_)
        throw KVS::EFatal();
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake_) {
        CloseHandle(mutex_);
        mutex_ = nullptr;
        throw KVS::EFatal();
    }
}

JobScheduler::~JobScheduler()
{
    CloseHandle(wake_);
    CloseHandle(mutex_);
    KVS::DynArrayFree(jobs_);
}
