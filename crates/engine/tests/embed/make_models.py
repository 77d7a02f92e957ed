"""Stand-in models with the real ones' input and output names and shapes, built so that the
embedder's results can be checked exactly.

usage: make_models.py OUT_DIR [--effnet-width N] [--effnet-frame-bands N]

- EffNet: "activations" (first among the outputs) = i / 1000 in column i; "embeddings" = the
  batch's size, then the patch's mean over frames of each band (96), then 0.5.
- timbre head: [patches, 2] = (patch count, column 1 of its input).
- MusiCNN: a decoy output first, then "embeddings" = the batch's size, the band means, 0.25.
- DEAM head: [patches, 2] = (column 1 of its input, patch count + column 0 of its input).
"""
import argparse
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name))


def rows_of(nodes, x, out, width_name):
    """out = the shape [rows of x, width]."""
    nodes += [
        helper.make_node("Shape", [x], [out + "_shape"]),
        helper.make_node("Slice", [out + "_shape", "zero", "one"], [out + "_rows"]),
        helper.make_node("Concat", [out + "_rows", width_name], [out], axis=0),
    ]


def count_column(nodes, x, out):
    """out = [rows, 1] filled with the number of rows of x, as float."""
    nodes += [
        helper.make_node("Shape", [x], [out + "_s"]),
        helper.make_node("Slice", [out + "_s", "zero", "one"], [out + "_n"]),
        helper.make_node("Cast", [out + "_n"], [out + "_f"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", [out + "_f", "one_by_one"], [out + "_v"]),
    ]
    rows_of(nodes, x, out + "_shape2", "one")
    nodes.append(helper.make_node("Expand", [out + "_v", out + "_shape2"], [out]))


def common_constants(extra_widths):
    nodes = [
        const("zero", np.array([0], np.int64)),
        const("one", np.array([1], np.int64)),
        const("two", np.array([2], np.int64)),
        const("one_by_one", np.array([1, 1], np.int64)),
    ]
    for width in extra_widths:
        nodes.append(const(f"w{width}", np.array([width], np.int64)))
    return nodes


def extractor(path, frames, bands, width, fill, decoy, with_activations):
    rest = width - 1 - 96
    nodes = common_constants([rest, 400, 50])
    count_column(nodes, "melspectrogram", "count")
    nodes.append(helper.make_node("ReduceMean", ["melspectrogram"], ["means"], axes=[1], keepdims=0))
    nodes.append(const("fill", np.full((1, 1), fill, np.float32)))
    rows_of(nodes, "melspectrogram", "rest_shape", f"w{rest}")
    nodes.append(helper.make_node("Expand", ["fill", "rest_shape"], ["rest"]))
    nodes.append(helper.make_node("Concat", ["count", "means", "rest"], ["embeddings"], axis=1))
    outputs = []
    if with_activations:
        nodes.append(const("styles", (np.arange(400, dtype=np.float32) / 1000).reshape(1, 400)))
        rows_of(nodes, "melspectrogram", "act_shape", "w400")
        nodes.append(helper.make_node("Expand", ["styles", "act_shape"], ["activations"]))
        outputs.append(helper.make_tensor_value_info("activations", TensorProto.FLOAT, ["batch", 400]))
    if decoy:
        nodes.append(const("nought", np.zeros((1, 1), np.float32)))
        rows_of(nodes, "melspectrogram", "decoy_shape", "w50")
        nodes.append(helper.make_node("Expand", ["nought", "decoy_shape"], ["penultimate"]))
        outputs.append(helper.make_tensor_value_info("penultimate", TensorProto.FLOAT, ["batch", 50]))
    outputs.append(helper.make_tensor_value_info("embeddings", TensorProto.FLOAT, ["batch", width]))
    inputs = [helper.make_tensor_value_info("melspectrogram", TensorProto.FLOAT, ["batch", frames, bands])]
    save(path, helper.make_graph(nodes, "extractor", inputs, outputs))


def head(path, width, count_first):
    nodes = common_constants([])
    count_column(nodes, "features", "count")
    nodes.append(helper.make_node("Slice", ["features", "zero", "one", "one"], ["col0"]))
    nodes.append(helper.make_node("Slice", ["features", "one", "two", "one"], ["col1"]))
    if count_first:
        nodes.append(helper.make_node("Concat", ["count", "col1"], ["scores"], axis=1))
    else:
        nodes.append(helper.make_node("Add", ["count", "col0"], ["second"]))
        nodes.append(helper.make_node("Concat", ["col1", "second"], ["scores"], axis=1))
    inputs = [helper.make_tensor_value_info("features", TensorProto.FLOAT, ["patches", width])]
    outputs = [helper.make_tensor_value_info("scores", TensorProto.FLOAT, ["patches", 2])]
    save(path, helper.make_graph(nodes, "head", inputs, outputs))


def save(path, graph):
    used = {name for node in graph.node for name in node.input}
    kept = [n for n in graph.node if n.op_type != "Constant" or n.output[0] in used]
    del graph.node[:]
    graph.node.extend(kept)
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="lumbra-tests")
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--effnet-width", type=int, default=1280)
    parser.add_argument("--effnet-frame-bands", type=int, default=96)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    j = lambda name: os.path.join(args.out, name)
    extractor(j("discogs-effnet-bsdynamic-1.onnx"), 128, args.effnet_frame_bands,
              args.effnet_width, 0.5, decoy=False, with_activations=True)
    head(j("timbre-discogs-effnet-1.onnx"), 1280, count_first=True)
    extractor(j("msd-musicnn-1.onnx"), 187, 96, 200, 0.25, decoy=True, with_activations=False)
    head(j("deam-msd-musicnn-2.onnx"), 200, count_first=False)


if __name__ == "__main__":
    main()
