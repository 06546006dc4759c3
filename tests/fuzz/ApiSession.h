#ifndef TRALVO_FUZZ_API_SESSION_H
#define TRALVO_FUZZ_API_SESSION_H

#include "ByteReader.h"
#include "InputScript.h"
#include "tralvo.h"

// One fuzz input run as a program of calls of the C interface on two engine
// slots (and the null handle), each call checked against what the header
// promises. The cost of the driver runs is bounded per input.
class ApiSession {
public:
    explicit ApiSession(ByteReader &in);
    ~ApiSession();
    ApiSession(const ApiSession &) = delete;
    ApiSession &operator=(const ApiSession &) = delete;

    // Runs the operations until the input or the operation limit runs out.
    void Run();

private:
    static constexpr int kSlots = 2;

    // A slot and what the harness knows of its engine.
    struct Slot {
        TralvoHandle handle = nullptr;
        long mode = 0;     // as the engine runs it: unknown values mapped
        long quality = 0;
        long channels = 1;
        float rate = 0;
        bool locked = false;        // processing started since creation or a clearing reset
        bool correctionOn = false;  // property 105 as stored
        bool streamEnded = false;   // a process call returned 0 since the last reset
        InputScript script;
    };

    // The slot a byte names, or null for the null handle.
    Slot *SlotOf(uint8_t byte);
    static TralvoHandle HandleOf(const Slot *slot);
    // The slot's name in the trace.
    const char *NameOf(const Slot *slot) const;
    void Release(Slot &slot);

    void Create();
    void Destroy();
    void SetProperty();
    void GetProperty();
    void Process();
    void Reset();
    void Query();
    void Script();
    void Free();
    void SetFactorLive();

    float ReadRate();
    long double ReadValue();
    long ReadFrames(const Slot *slot);

    void CheckSetResult(const Slot &slot, long id, long double value, long code);
    void CheckStoredValue(const Slot &slot, long id, long double value);
    void CheckReadValue(const Slot &slot, long id, long double value);
    // Frames a process call may ask for within the budget, or 0 when it is spent.
    long Afford(const Slot &slot, long frames);
    // The estimated time of one driver run of the slot's engine.
    double RunMilliseconds(const Slot &slot) const;

    ByteReader &in;
    Slot slots[kSlots];
    double budget;
    long operations = 0;
    const char *version = nullptr;
};

#endif
