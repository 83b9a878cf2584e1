// OPC UA server that the controller's client tests talk to.
// Usage: node server.js PORT [--answer=int32|double|array] [--secure-only]
// Listens on 127.0.0.1 only, prints one line once it listens and stops when
// its standard input closes, so a test that dies never leaves it behind.
"use strict";
const path = require("path");
const os = require("os");
const fs = require("fs");
const { OPCUAServer } = require("node-opcua-server");
const { DataType, Variant, VariantArrayType } = require("node-opcua-variant");
const { StatusCodes } = require("node-opcua-status-code");
const { MessageSecurityMode, SecurityPolicy } = require("node-opcua-secure-channel");
const { nodesets } = require("node-opcua-nodesets");

const port = parseInt(process.argv[2] || "4840", 10);
const answerKind = (process.argv.find((a) => a.startsWith("--answer=")) || "--answer=int32").split("=")[1];
// --secure-only: signed and encrypted channels only, no None policy.
const secureOnly = process.argv.includes("--secure-only");

// A certificate store of its own per run: the server needs one even for the
// None policy, and a shared one would race between tests run side by side.
const pkiRoot = fs.mkdtempSync(path.join(os.tmpdir(), "qva-opcua-peer-"));

const scalars = [
  ["bool", DataType.Boolean, true],
  ["sbyte", DataType.SByte, -5],
  ["byte", DataType.Byte, 200],
  ["int16", DataType.Int16, -1234],
  ["uint16", DataType.UInt16, 54321],
  ["int32", DataType.Int32, -123456],
  ["uint32", DataType.UInt32, 4000000000],
  ["int64", DataType.Int64, [256, 7]],  // 2^40 + 7 as [high, low]
  ["uint64", DataType.UInt64, [0x80000000, 5]],  // 2^63 + 5
  ["float", DataType.Float, 2.5],
  ["double", DataType.Double, 3.9],
];

async function main() {
  const server = new OPCUAServer({
    port,
    host: "127.0.0.1",
    hostname: "127.0.0.1",
    resourcePath: "/",
    allowAnonymous: true,
    securityPolicies: secureOnly ? [SecurityPolicy.Basic256Sha256] : [SecurityPolicy.None],
    securityModes: secureOnly ? [MessageSecurityMode.SignAndEncrypt] : [MessageSecurityMode.None],
    nodeset_filename: [nodesets.standard],
    pkiRoot,
    maxConnectionsPerEndpoint: 50,
  });
  await server.initialize();
  const space = server.engine.addressSpace;
  const ns1 = space.getOwnNamespace();
  const ns2 = space.registerNamespace("urn:qva:opcua-test-peer");
  const folder = space.rootFolder.objects;

  const stored = new Map();
  function addVariable(ns, nodeId, dataType, initial, arrayType) {
    stored.set(nodeId, new Variant({ dataType, value: initial, arrayType: arrayType || VariantArrayType.Scalar }));
    ns.addVariable({
      organizedBy: folder,
      minimumSamplingInterval: 100,
      browseName: nodeId,
      nodeId: `ns=${ns.index};s=${nodeId}`,
      dataType,
      valueRank: arrayType === VariantArrayType.Array ? 1 : -1,
      accessLevel: "CurrentRead | CurrentWrite",
      userAccessLevel: "CurrentRead | CurrentWrite",
      value: {
        get: () => stored.get(nodeId),
        set: (variant) => {
          stored.set(nodeId, variant);
          return StatusCodes.Good;
        },
      },
    });
  }
  for (const [name, type, value] of scalars) addVariable(ns2, name, type, value);
  addVariable(ns2, "string", DataType.String, "hello");
  addVariable(ns2, "array", DataType.Int32, [1, 2, 3], VariantArrayType.Array);
  // Larger than one chunk of the client's receive buffer.
  addVariable(ns2, "long_string", DataType.String, "0123456789".repeat(20000));
  if (answerKind === "double") addVariable(ns1, "the.answer", DataType.Double, 42.0);
  else if (answerKind === "array") addVariable(ns1, "the.answer", DataType.Int32, [42, 43], VariantArrayType.Array);
  else addVariable(ns1, "the.answer", DataType.Int32, 42);

  // Session events for the tests that check what the client did.
  server.on("create_session", () => process.stdout.write("session created\n"));
  server.on("session_activated", () => process.stdout.write("session activated\n"));
  server.on("session_closed", (session, reason) => process.stdout.write(`session closed ${reason}\n`));

  await server.start();
  process.stdout.write(`listening on 127.0.0.1:${port} namespace ${ns2.index}\n`);

  const stop = async () => {
    try { await server.shutdown(0); } catch (e) { /* already going */ }
    fs.rmSync(pkiRoot, { recursive: true, force: true });
    process.exit(0);
  };
  process.stdin.on("end", stop);
  process.stdin.on("close", stop);
  process.stdin.resume();
}

main().catch((e) => {
  process.stderr.write(`OPC UA test peer failed: ${e && e.stack ? e.stack : e}\n`);
  fs.rmSync(pkiRoot, { recursive: true, force: true });
  process.exit(1);
});
