// Sends the mails of a batch file with nodemailer's pooled transport, for bench/run.sh to
// compare with `dorvane --batch` on the same records.
//
//     node bench/nodemailer/send.js RECORDS POOL_SIZE
//
// RECORDS holds NUL-separated mail strings as the bench writes them:
// host:port#from#to#subject#body###failure#success[#file*file]. Fields 5 to 8 (login,
// password, box texts) are not used: the bench's servers take mail without a login. One
// pooled transport per server, `pool: true, maxConnections: POOL_SIZE`, every other
// setting nodemailer's default. Every mail is handed to the pool at once; the pool sends
// them over its connections. Exits 0 when every mail was accepted, 1 otherwise (a line on
// stderr per failure).
"use strict";

const fs = require("fs");
const path = require("path");
const nodemailer = require("nodemailer");

// Splits a mail string at every "#" that is not written "\#".
function fields(record) {
  return record.split(/(?<!\\)#/).map((field) => field.replace(/\\#/g, "#"));
}

function listOf(field, separators) {
  return field.split(separators).map((item) => item.trim()).filter((item) => item !== "");
}

function mailOf(record) {
  const [server, from, to, subject, body, , , , , files = ""] = fields(record);
  const colon = server.lastIndexOf(":");
  return {
    host: colon < 0 ? server : server.slice(0, colon),
    port: colon < 0 ? 25 : Number(server.slice(colon + 1)),
    message: {
      from,
      to: listOf(to, /[,;]/),
      subject,
      text: body,
      attachments: listOf(files, "*").map((file) => ({ filename: path.basename(file), path: file })),
    },
  };
}

async function main(recordsFile, poolSize) {
  const records = fs.readFileSync(recordsFile, "utf8").split("\0").filter((r) => r.trim() !== "");
  const transports = new Map();
  const transportFor = (host, port) => {
    const key = `${host}:${port}`;
    if (!transports.has(key)) {
      transports.set(key, nodemailer.createTransport({
        host, port, secure: false, ignoreTLS: true, pool: true, maxConnections: poolSize,
      }));
    }
    return transports.get(key);
  };
  const outcomes = await Promise.allSettled(records.map((record) => {
    const { host, port, message } = mailOf(record);
    return transportFor(host, port).sendMail(message);
  }));
  for (const transport of transports.values()) {
    transport.close();
  }
  let failed = 0;
  outcomes.forEach((outcome, index) => {
    if (outcome.status === "rejected") {
      failed += 1;
      console.error(`mail ${index + 1}: ${outcome.reason && outcome.reason.message}`);
    }
  });
  console.error(`${records.length} mails: ${records.length - failed} sent, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

const [recordsFile, poolArgument] = process.argv.slice(2);
const poolSize = Number(poolArgument);
if (!recordsFile || !Number.isInteger(poolSize) || poolSize < 1) {
  console.error("usage: node send.js RECORDS POOL_SIZE");
  process.exit(64);
}
main(recordsFile, poolSize).then((code) => process.exit(code), (error) => {
  console.error(error);
  process.exit(1);
});
