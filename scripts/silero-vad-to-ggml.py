#!/usr/bin/python3
"""Writes the 16 kHz branch of a Silero VAD v5 ONNX model as the ggml file that whisper.cpp's --vad reads.

    /usr/bin/python3 scripts/silero-vad-to-ggml.py MODEL.onnx OUTPUT.bin [VERSION]

The ONNX model holds two branches (8 kHz and 16 kHz) under an If on the sample rate; the 16 kHz
branch's weights are constants named after the PyTorch module. They are written in whisper.cpp's
Silero layout: magic, model type "silero-16k", version, the architecture numbers, then each tensor
(dims, name, data) with convolution weights and the STFT basis as float16 and the rest as float32.
Needs Debian's python3-onnx (with numpy).
"""
import struct
import sys

import numpy as np
import onnx
from onnx import numpy_helper

GGML_MAGIC = 0x67676D6C
ENCODER_CHANNELS = [(129, 128), (128, 64), (64, 64), (64, 128)]
KERNEL_SIZE = 3
LSTM_SIZE = 128
STFT_KEY = "stft.forward_basis_buffer"


def sixteen_khz_weights(model):
    """The named constants of the branch that the If runs when the sample rate is 16000."""
    graph = model.graph
    equal = next(n for n in graph.node if n.op_type == "Equal")
    constant = next(n for n in graph.node if n.op_type == "Constant" and n.output[0] in equal.input)
    rate = int(numpy_helper.to_array(constant.attribute[0].t))
    if rate != 16000:
        raise SystemExit(f"unexpected sample-rate test {rate}")
    branch_if = next(n for n in graph.node if n.op_type == "If")
    branch = next(a.g for a in branch_if.attribute if a.name == "then_branch")
    weights = {}
    for node in branch.node:
        if node.op_type != "Constant" or not node.output[0].startswith("If_0_then_branch__Inline_0__"):
            continue
        name = node.output[0][len("If_0_then_branch__Inline_0__"):]
        if name.startswith("/"):
            continue  # graph plumbing, not a weight
        weights[name] = numpy_helper.to_array(node.attribute[0].t)
    return weights


def tensor_order():
    keys = []
    for i in range(len(ENCODER_CHANNELS)):
        keys += [f"encoder.{i}.reparam_conv.weight", f"encoder.{i}.reparam_conv.bias"]
    keys += ["decoder.rnn.weight_ih", "decoder.rnn.weight_hh", "decoder.rnn.bias_ih", "decoder.rnn.bias_hh"]
    keys += ["decoder.decoder.2.weight", "decoder.decoder.2.bias", STFT_KEY]
    return keys


def write_tensor(out, key, array):
    name = ("_model." + key).encode("utf-8")
    if key == STFT_KEY:
        data = array
        shape = [array.shape[2], array.shape[1], array.shape[0]]
        half = True
    else:
        data = array.squeeze()
        shape = list(data.shape)[:4][::-1]
        half = "weight" in key and ("encoder" in key or "decoder.decoder.2" in key)
    data = data.astype(np.float16 if half else np.float32)
    out.write(struct.pack("iii", len(shape), len(name), 1 if half else 0))
    for size in shape:
        out.write(struct.pack("i", size))
    out.write(name)
    out.write(np.ascontiguousarray(data).tobytes())


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    source, target = sys.argv[1], sys.argv[2]
    version = sys.argv[3] if len(sys.argv) == 4 else "5.1.2"
    weights = sixteen_khz_weights(onnx.load(source))
    missing = [k for k in tensor_order() if k not in weights]
    if missing:
        raise SystemExit(f"{source}: no 16 kHz weights for {', '.join(missing)}")
    with open(target, "wb") as out:
        model_type = b"silero-16k"
        out.write(struct.pack("ii", GGML_MAGIC, len(model_type)))
        out.write(model_type)
        out.write(struct.pack("iii", *map(int, version.split("."))))
        out.write(struct.pack("iii", 512, 64, len(ENCODER_CHANNELS)))  # window, context, layers
        for channels_in, channels_out in ENCODER_CHANNELS:
            out.write(struct.pack("iii", channels_in, channels_out, KERNEL_SIZE))
        out.write(struct.pack("iiii", LSTM_SIZE, LSTM_SIZE, LSTM_SIZE, 1))  # LSTM in/hidden, final conv in/out
        for key in tensor_order():
            write_tensor(out, key, weights[key])


if __name__ == "__main__":
    main()
