// The first step of every draw of a field scene: clears the frame, sets
// depth, culling and lighting, projects the field's box into the view as the
// camera says, consumes the camera's pending pan and draws the cube.
#pragma once

#include "workspaces/scene/SceneCamera.h"

// Runs in the scene's current OpenGL context (the viewport set to
// width × height) and leaves lighting, depth test, culling and the modelview
// transform set for the caller. cells: x high, y low. Returns *frame.
SceneViewFrame& DrawCoordinateCube(SceneCamera& camera, SceneViewFrame* frame, int width, int height, float tilt,
                                   float azimuth, const SceneBox& box, uint64_t cells, float step);
