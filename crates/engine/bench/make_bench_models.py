"""Models of the real ones' shapes and sizes with random weights, for timing the embedder.

usage: make_bench_models.py OUT_DIR

- EffNet: an EfficientNet-B0 (MBConv blocks with squeeze-excitation, swish, 1280-wide head) on
  [batch, 128, 96] mel patches, giving "embeddings" [batch, 1280] and "activations" [batch, 400].
- MusiCNN: a front end of wide vertical filters, three residual 1-D convolutions and a dense
  layer, about the real one's size, giving "embeddings" [batch, 200].
- The two heads: a dense layer to 2 softmax values.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

rng = np.random.default_rng(1)
OPSET = [helper.make_opsetid("", 13)]


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.n = [], [], 0

    def name(self, stem):
        self.n += 1
        return f"{stem}{self.n}"

    def weight(self, shape, scale=None):
        fan_in = int(np.prod(shape[1:])) if len(shape) > 1 else shape[0]
        w = rng.standard_normal(shape).astype(np.float32) * (scale or np.sqrt(2.0 / max(fan_in, 1)))
        n = self.name("w")
        self.inits.append(numpy_helper.from_array(w, n))
        return n

    def const(self, array):
        n = self.name("c")
        self.inits.append(numpy_helper.from_array(np.asarray(array), n))
        return n

    def op(self, kind, inputs, **attrs):
        out = self.name(kind.lower())
        self.nodes.append(helper.make_node(kind, inputs, [out], **attrs))
        return out

    def conv(self, x, cin, cout, k, stride=1, group=1, kh=None):
        kh = kh or k
        w = self.weight([cout, cin // group, kh, k])
        b = self.const(np.zeros(cout, np.float32))
        return self.op("Conv", [x, w, b], kernel_shape=[kh, k], strides=[stride, stride],
                       pads=[kh // 2, k // 2, kh // 2, k // 2], group=group)

    def swish(self, x):
        return self.op("Mul", [x, self.op("Sigmoid", [x])])

    def dense(self, x, cin, cout):
        return self.op("Gemm", [x, self.weight([cin, cout]), self.const(np.zeros(cout, np.float32))])


def effnet(path):
    g = Graph()
    x = g.op("Unsqueeze", ["melspectrogram", g.const(np.array([1], np.int64))])
    x = g.swish(g.conv(x, 1, 32, 3, stride=2))
    cin = 32
    for expand, cout, repeats, stride, k in [(1, 16, 1, 1, 3), (6, 24, 2, 2, 3), (6, 40, 2, 2, 5),
                                             (6, 80, 3, 2, 3), (6, 112, 3, 1, 5), (6, 192, 4, 2, 5),
                                             (6, 320, 1, 1, 3)]:
        for r in range(repeats):
            s = stride if r == 0 else 1
            inp = x
            mid = cin * expand
            h = g.swish(g.conv(x, cin, mid, 1)) if expand != 1 else x
            h = g.swish(g.conv(h, mid, mid, k, stride=s, group=mid))
            se = g.op("GlobalAveragePool", [h])
            se = g.swish(g.conv(se, mid, max(1, cin // 4), 1))
            se = g.op("Sigmoid", [g.conv(se, max(1, cin // 4), mid, 1)])
            h = g.op("Mul", [h, se])
            h = g.conv(h, mid, cout, 1)
            x = g.op("Add", [h, inp]) if s == 1 and cin == cout else h
            cin = cout
    x = g.swish(g.conv(x, cin, 1280, 1))
    x = g.op("Flatten", [g.op("GlobalAveragePool", [x])])
    g.nodes.append(helper.make_node("Identity", [x], ["embeddings"]))
    logits = g.dense(x, 1280, 400)
    g.nodes.append(helper.make_node("Sigmoid", [logits], ["activations"]))
    save(path, g, "melspectrogram", ["batch", 128, 96],
         [("embeddings", ["batch", 1280]), ("activations", ["batch", 400])])


def musicnn(path):
    g = Graph()
    x = g.op("Unsqueeze", ["melspectrogram", g.const(np.array([1], np.int64))])
    # Timbral front end: wide vertical filters, max over frequency.
    fronts = []
    for kh, kw, ch in [(7, 86, 128), (3, 86, 128), (1, 38, 64), (1, 67, 64)]:
        w = g.weight([ch, 1, kh, kw])
        b = g.const(np.zeros(ch, np.float32))
        h = g.op("Relu", [g.op("Conv", [x, w, b], kernel_shape=[kh, kw], pads=[kh // 2, 0, kh // 2, 0])])
        fronts.append(g.op("ReduceMax", [h], axes=[3], keepdims=1))
    x = g.op("Concat", fronts, axis=1)  # [N, 384, 187, 1]
    cin, layers = 384, []
    h = g.op("Relu", [g.conv(x, cin, 64, 1, kh=7)])
    layers.append(h)
    for _ in range(2):
        h = g.op("Add", [g.op("Relu", [g.conv(h, 64, 64, 1, kh=7)]), h])
        layers.append(h)
    x = g.op("Concat", [x] + layers, axis=1)  # [N, 576, 187, 1]
    pooled = g.op("Concat", [g.op("ReduceMax", [x], axes=[2, 3], keepdims=0),
                             g.op("ReduceMean", [x], axes=[2, 3], keepdims=0)], axis=1)
    h = g.op("Relu", [g.dense(pooled, 1152, 500)])
    out = g.dense(h, 500, 200)
    g.nodes.append(helper.make_node("Identity", [out], ["embeddings"]))
    save(path, g, "melspectrogram", ["batch", 187, 96], [("embeddings", ["batch", 200])])


def head(path, width):
    g = Graph()
    h = g.op("Relu", [g.dense("features", width, 200)])
    out = g.dense(h, 200, 2)
    g.nodes.append(helper.make_node("Softmax", [out], ["scores"], axis=1))
    save(path, g, "features", ["patches", width], [("scores", ["patches", 2])])


def save(path, g, input_name, input_shape, outputs):
    graph = helper.make_graph(
        g.nodes, "bench", [helper.make_tensor_value_info(input_name, TensorProto.FLOAT, input_shape)],
        [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in outputs], g.inits)
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="lumbra-bench")
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)
    params = sum(int(np.prod(i.dims)) for i in g.inits)
    print(f"{os.path.basename(path)}: {params / 1e6:.2f} M parameters")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    effnet(os.path.join(out, "discogs-effnet-bsdynamic-1.onnx"))
    head(os.path.join(out, "timbre-discogs-effnet-1.onnx"), 1280)
    musicnn(os.path.join(out, "msd-musicnn-1.onnx"))
    head(os.path.join(out, "deam-msd-musicnn-2.onnx"), 200)


if __name__ == "__main__":
    main()
