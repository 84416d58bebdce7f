// The field the demo scene shows. In a file of its own: the field headers
// and the window headers both name a global Polyline.
#include "workspaces/core/Field2DModel.h"

namespace UiDemo {

CellsInfo* DemoField(int cellsX, int cellsY)
{
    static CellsInfo field;
    field = CellsInfo{};
    field.cellsX = cellsX;
    field.cellsY = cellsY;
    field.minX = 0;
    field.minY = 0;
    field.maxX = 100;
    field.maxY = 100;
    field.minValue = 0;
    field.maxValue = 50;
    return &field;
}

} // namespace UiDemo
