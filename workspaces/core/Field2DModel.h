// The document of the 2D scalar-field workspace: everything the user sets up
// for one field and that a project file stores. Computed results are never
// part of it.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Closure.h"
#include "base/Strings.h"
#include "workspaces/core/Rifts.h"
#include "workspaces/core/SourceLayers.h"

class TemplateStore;

using COLORREF = uint32_t; // 0x00BBGGRR

struct FillLevel {
    float from;
    float to;
    COLORREF colour;
};

// The cells and the box; the two corners are {x, y, value} triples, minima first.
struct CellsInfo {
    int32_t cellsX = 50;
    int32_t cellsY = 50;
    int32_t cellsMul = 4;
    float minX = 0.0f;
    float minY = 0.0f;
    float minValue = 0.0f;
    float maxX = 100.0f;
    float maxY = 100.0f;
    float maxValue = 100.0f;
    float gridAngle = 0.0f;
    int32_t basePower = 2; // 2 quadratic, 3 cubic
};

struct FieldAnisotropy {
    TemplateStore* templates = nullptr; // not owned
    KVS::SharedString templateName;     // empty: weights from the cell step
    float wDivGrad = 1.0f;
    float alpha = 0.0f; // direction, degrees clockwise from +y
    float power = 1.0f; // strength in [0, 1]
};

struct Field2DSettings {
    CellsInfo cells;
    // Cells-X, cells-Y and domain listeners of the pages; never saved.
    KVS::ListenerList cellsXListeners;
    KVS::ListenerList cellsYListeners;
    KVS::ListenerList domainListeners;
    FieldAnisotropy surface;
    SourceLayerList sourceLayers;
    RiftSettings rifts;
};

struct FieldDecoration {
    COLORREF cageColor = 0x000000;
    COLORREF frontFieldColor = 0x0080AF;
    COLORREF backFieldColor = 0x808080;
    COLORREF levelStartColor = 0x002080;
    COLORREF levelEndColor = 0x00C0FF;
    KVS::Array<FillLevel> fillLevels{}; // replaced as a whole

    FieldDecoration() = default;
    FieldDecoration(const FieldDecoration&) = delete;
    FieldDecoration& operator=(const FieldDecoration&) = delete;
    ~FieldDecoration() { KVS::DynArrayFree(fillLevels); }
};

struct AttributeCellsInfo {
    float minValue = 0.0f;
    float maxValue = 1.0f;
    int32_t cellsMul = 2;
};

struct DetDependence {
    TemplateStore* templates = nullptr;
    KVS::SharedString templateName;
    float wDivGrad = 1.0f;
    bool limited = false; // clamp the attribute to [minValue, maxValue]
    float reliefAnizotropy = 1.0f;
};

struct DetAttributeSlot {
    AttributeCellsInfo propCells;
    DetDependence dependence;
    AttributeLayerList layers;
    int32_t index = 0;
    bool isDeterministic = false;
};

struct StochDependence {
    TemplateStore* templates = nullptr;
    KVS::SharedString templateName;
    float wDivGrad = 1.0f;
    float wStohastic = 1.0f;
    float sigmaFactor = 1.0f; // neither saved nor edited
    int32_t varCount = 100;
    float reliefAnizotropy = 1.0f;
};

struct StochAttributeSlot {
    AttributeCellsInfo propCells;
    StochDependence dependence;
    StochasticLayerList layers;
    int32_t index = 0;
    bool isStochastic = false;
};

struct PropDecoration {
    int32_t index = 0;
    COLORREF minPropColor = 0;
    COLORREF maxPropColor = 0;
};

class Field2DModel {
public:
    static constexpr int32_t kSlotCount = 3;

    // A new document with the defaults; allocates nothing.
    explicit Field2DModel(TemplateStore* templates) noexcept;
    Field2DModel(const Field2DModel&) = delete;
    Field2DModel& operator=(const Field2DModel&) = delete;
    ~Field2DModel();

    // Drops everything the document holds and puts the defaults back. The
    // listeners stay: they are the pages', which may stand before a file is
    // read into the document and must keep following it.
    void SetDefaults(TemplateStore* templates) noexcept;

    KVS::NarrowString errorText;
    Field2DSettings settings;
    FieldDecoration decoration;
    DetAttributeSlot detSlots[kSlotCount];
    StochAttributeSlot stochSlots[kSlotCount];
    PropDecoration propDecorations[kSlotCount];
};
