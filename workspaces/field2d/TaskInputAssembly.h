// What "Вычислить" sends: the 2D field document and the solver settings
// turned into the input records of one computation, a flat field when the
// document has no rift and a rifted one otherwise, plus one property record
// per attribute slot in use.
#pragma once

#include <cstdint>

#include "interfaces/TaskInputs.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/records/FieldRecords.h"

// The settings of the solver page.
struct SolverSettings2D {
    float constraintAccuracy = 0.001f;
    bool cutExcess = false;
    bool useAvx = false;
    int32_t threadLimit = 0;
};

struct PropertyTaskRecord {
    bool stochastic = false;
    DeterminedPropertyInputF deterministic{}; // when not stochastic
    StochasticPropertyInputF random{};        // when stochastic
    int32_t cellsMul = 0;
    float reliefAnizotropy = 0.0f;
    int32_t slot = 0; // the attribute slot the record came from
};

// Everything one calculation sends; owns every array of its records until
// they are moved out (the moved-from records are left empty).
struct Field2DTaskInput {
    bool rifted = false;
    FlatField2DInputF flat{}; // when not rifted
    RiftField2DInputF rift{}; // when rifted
    // Sent with the rifted task: the curve and grid weights of the adapted
    // mesh, and the residual that switches it on (0: off).
    float resampling[6] = {};
    float resamplingSwitch = 0.0f;
    PropertyTaskRecord properties[Field2DModel::kSlotCount];
    int32_t propertyCount = 0;
    // The output cell ratio and the spline degree of the calculation.
    int32_t cellsMul = 0;
    int32_t basePower = 0;

    Field2DTaskInput() = default;
    Field2DTaskInput(const Field2DTaskInput&) = delete;
    Field2DTaskInput& operator=(const Field2DTaskInput&) = delete;
    ~Field2DTaskInput() { Clear(); }
    void Clear() noexcept;
};

// Fills `out` (cleared first) from the document. The area layers' triangle
// caches are rebuilt on the way (those of area-integral layers only without
// rifts); nothing else of the document changes. Failures:
// GTSR::GRID::EInvalidMetric for a zero cell step, before any record is
// built; KVS::EOutOfMemory, KVS::EOverflow, KVS::ERange and the
// triangulation's errors, with `out` left empty.
void AssembleField2DTaskInput(Field2DTaskInput& out, Field2DModel& model, const SolverSettings2D& solver);

// Whether the document's rifts cross (or overlap, or repeat a segment) as
// the rifted fit sees them, on the calculation's grid and window: the fit
// refuses such rifts. What the fit's geometry refuses in the lines
// themselves is thrown as it throws it.
bool RiftsCross(const Field2DModel& model);
