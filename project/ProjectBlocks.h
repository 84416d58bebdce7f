// The blocks of a 2D-field project file: the source-layer lists and the
// rifts. Each reader reads one element with its children into a fresh part of
// the document; each writer writes one. Readers and writers return their
// reader or writer so the document code can chain them.
#pragma once

#include "project/FormatWriter.h"
#include "project/TextReader.h"
#include "workspaces/core/Rifts.h"
#include "workspaces/core/SourceLayers.h"

// SourceLevels of the field (kinds 1 to 5), of a deterministic attribute
// (values, intervals) and of a stochastic attribute (reference values, model
// values). The readers append one layer per block, in file order.
FormatWriter& WriteSourceLevels(FormatWriter& writer, const SourceLayerList& list);
FormatWriter& WriteAttributeSourceLevels(FormatWriter& writer, const AttributeLayerList& list);
FormatWriter& WriteStochasticSourceLevels(FormatWriter& writer, const StochasticLayerList& list);
TextReader& ReadSourceLevels(TextReader& reader, SourceLayerList& list);
TextReader& ReadAttributeSourceLevels(TextReader& reader, AttributeLayerList& list);
TextReader& ReadStochasticSourceLevels(TextReader& reader, StochasticLayerList& list);

FormatWriter& WriteDotValues(FormatWriter& writer, const ValuesLayer& layer);
FormatWriter& WriteDotNormals(FormatWriter& writer, const NormalsLayer& layer);
FormatWriter& WriteDotIntervals(FormatWriter& writer, const IntervalsLayer& layer);
FormatWriter& WriteAreaIntegral(FormatWriter& writer, const AreaIntegralLayer& layer);
FormatWriter& WriteAreaLimit(FormatWriter& writer, const AreaLimitLayer& layer);
FormatWriter& WriteApproxDotValues(FormatWriter& writer, const ApproxValuesLayer& layer);
FormatWriter& WriteModelDotValues(FormatWriter& writer, const ModelValuesLayer& layer);
TextReader& ReadDotValues(TextReader& reader, ValuesLayer& layer);
TextReader& ReadDotNormals(TextReader& reader, NormalsLayer& layer);
TextReader& ReadDotIntervals(TextReader& reader, IntervalsLayer& layer);
TextReader& ReadAreaIntegral(TextReader& reader, AreaIntegralLayer& layer);
TextReader& ReadAreaLimit(TextReader& reader, AreaLimitLayer& layer);
TextReader& ReadApproxDotValues(TextReader& reader, ApproxValuesLayer& layer);
TextReader& ReadModelDotValues(TextReader& reader, ModelValuesLayer& layer);

// Rifts: the adapted-grid settings and one Rift2D per rift.
FormatWriter& WriteRifts(FormatWriter& writer, const RiftSettings& settings);
FormatWriter& WriteRift2D(FormatWriter& writer, const Rift& rift);
TextReader& ReadRifts(TextReader& reader, RiftSettings& settings);
TextReader& ReadRift2D(TextReader& reader, Rift& rift);
