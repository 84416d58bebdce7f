// The field record of the scene window tests. It lives in a file of its own: the
// field headers and the window headers both name a global Polyline.
#include "workspaces/core/Field2DModel.h"

namespace FieldSceneTestField {

CellsInfo* Make(int cellsX, int cellsY, float minValue, float maxValue)
{
    static CellsInfo field;
    field = CellsInfo{};
    field.cellsX = cellsX;
    field.cellsY = cellsY;
    field.minValue = minValue;
    field.maxValue = maxValue;
    return &field;
}

void SetCellsX(CellsInfo* field, int cellsX) { field->cellsX = cellsX; }

} // namespace FieldSceneTestField
