// Writes tiny ONNX models for tests, with no download: a hand-written proto2 subset of the ONNX schema
// (field numbers as in onnx.proto) encoded by protobufjs.
'use strict';
const protobuf = require('protobufjs');

const SCHEMA = `
syntax = "proto2";
package onnx;
message OperatorSetIdProto { optional string domain = 1; optional int64 version = 2; }
message AttributeProto {
  optional string name = 1; optional float f = 2; optional int64 i = 3; optional bytes s = 4;
  repeated float floats = 7; repeated int64 ints = 8; optional int32 type = 20;
}
message TensorProto {
  repeated int64 dims = 1; optional int32 data_type = 2; repeated float float_data = 4 [packed = true];
  repeated int32 int32_data = 5 [packed = true]; repeated int64 int64_data = 7 [packed = true];
  optional string name = 8; optional bytes raw_data = 9;
}
message TensorShapeProto {
  message Dimension { optional int64 dim_value = 1; optional string dim_param = 2; }
  repeated Dimension dim = 1;
}
message TypeProto {
  message Tensor { optional int32 elem_type = 1; optional TensorShapeProto shape = 2; }
  optional Tensor tensor_type = 1;
}
message ValueInfoProto { optional string name = 1; optional TypeProto type = 2; }
message NodeProto {
  repeated string input = 1; repeated string output = 2; optional string name = 3; optional string op_type = 4;
  repeated AttributeProto attribute = 5; optional string domain = 7;
}
message GraphProto {
  repeated NodeProto node = 1; optional string name = 2; repeated TensorProto initializer = 5;
  repeated ValueInfoProto input = 11; repeated ValueInfoProto output = 12;
}
message ModelProto {
  optional int64 ir_version = 1; optional string producer_name = 2; optional GraphProto graph = 7;
  repeated OperatorSetIdProto opset_import = 8;
}
`;

const root = protobuf.parse(SCHEMA).root;
const ModelProto = root.lookupType('onnx.ModelProto');
const TYPES = { float: 1, int32: 6, int64: 7, float16: 10 };

// A dimension is a number or a symbolic name.
function valueInfo(name, type, dims) {
  return {
    name,
    type: { tensorType: { elemType: TYPES[type], shape: { dim: dims.map((d) => (typeof d === 'number' ? { dimValue: d } : { dimParam: d })) } } },
  };
}

function floatTensor(name, dims, values) {
  return { name, dims, dataType: TYPES.float, floatData: Array.from(values) };
}

// model({ inputs: [[name, type, dims]], outputs: [...], initializers: [floatTensor(...)], nodes: [{op, inputs, outputs, attrs}] })
function model({ inputs, outputs, initializers = [], nodes, opset = 17 }) {
  const msg = ModelProto.create({
    irVersion: 8,
    producerName: 'glimmerkin-tests',
    opsetImport: [{ domain: '', version: opset }],
    graph: {
      name: 'test',
      node: nodes.map((n, i) => ({ name: n.name || 'n' + i, opType: n.op, input: n.inputs, output: n.outputs, attribute: n.attrs || [] })),
      initializer: initializers,
      input: inputs.map((a) => valueInfo(...a)),
      output: outputs.map((a) => valueInfo(...a)),
    },
  });
  return Buffer.from(ModelProto.encode(msg).finish());
}

// y = Relu(x · W + b) for x of shape [1, 4] and a fixed W, b: small, and its answer is easy to compute by hand.
function affineReluModel() {
  const W = [1, 0, -1, 0.5, 0, 2, 1, -1];  // 4 × 2
  const b = [0.25, -3];
  return {
    bytes: model({
      inputs: [['x', 'float', [1, 4]]],
      outputs: [['y', 'float', [1, 2]]],
      initializers: [floatTensor('W', [4, 2], W), floatTensor('b', [2], b)],
      nodes: [
        { op: 'MatMul', inputs: ['x', 'W'], outputs: ['xw'] },
        { op: 'Add', inputs: ['xw', 'b'], outputs: ['z'] },
        { op: 'Relu', inputs: ['z'], outputs: ['y'] },
      ],
    }),
    expect(x) {
      const out = [0, 1].map((j) => x.reduce((s, xi, i) => s + xi * W[i * 2 + j], 0) + b[j]);
      return out.map((v) => Math.max(0, v));
    },
  };
}

const ATTR = { int: 2, ints: 7 };
const MEAN = [0.485, 0.456, 0.406];
const STD = [0.229, 0.224, 0.225];

// A segmentation network with the surface model's contract: pixel_values [1, 3, H, W] -> logits
// [1, classes, H/4, W/4]. Each 4 x 4 block of pixels is averaged and scored by its nearness to known colours:
// logit_k = 2 p_k . x - |p_k|^2 for the normalised colour p_k of class k (the nearest colour wins), and -1000 for
// classes without a colour.
// colours: [[[r, g, b], classIndex], ...]; classes: how many classes it answers (150 in the contract);
// output: 'float' or 'float16'; constant: every logit 0 whatever the picture.
function segModel({ colours, classes = 150, output = 'float', constant = false }) {
  const W = new Float32Array(classes * 3);
  const B = new Float32Array(classes).fill(constant ? 0 : -1000);
  if (!constant) {
    for (const [rgb, k] of colours) {
      const p = rgb.map((v, c) => (v / 255 - MEAN[c]) / STD[c]);
      for (let c = 0; c < 3; c++) W[k * 3 + c] = 2 * p[c];
      B[k] = -(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    }
  }
  const nodes = [
    { op: 'AveragePool', inputs: ['pixel_values'], outputs: ['pooled'], attrs: [
      { name: 'kernel_shape', type: ATTR.ints, ints: [4, 4] }, { name: 'strides', type: ATTR.ints, ints: [4, 4] }] },
    // Every attribute spelled out: the WebGPU kernel does not fill in defaults the CPU one assumes.
    { op: 'Conv', inputs: ['pooled', 'W', 'B'], outputs: [output === 'float16' ? 'scores' : 'logits'], attrs: [
      { name: 'kernel_shape', type: ATTR.ints, ints: [1, 1] }, { name: 'dilations', type: ATTR.ints, ints: [1, 1] },
      { name: 'strides', type: ATTR.ints, ints: [1, 1] }, { name: 'pads', type: ATTR.ints, ints: [0, 0, 0, 0] },
      { name: 'group', type: ATTR.int, i: 1 }] },
  ];
  if (output === 'float16') {
    nodes.push({ op: 'Cast', inputs: ['scores'], outputs: ['logits'], attrs: [{ name: 'to', type: ATTR.int, i: 10 }] });
  }
  return model({
    inputs: [['pixel_values', 'float', [1, 3, 'H', 'W']]],
    outputs: [['logits', output, [1, classes, 'h', 'w']]],
    initializers: [floatTensor('W', [classes, 3, 1, 1], W), floatTensor('B', [classes], B)],
    nodes,
  });
}

module.exports = { model, valueInfo, floatTensor, affineReluModel, segModel, TYPES };
