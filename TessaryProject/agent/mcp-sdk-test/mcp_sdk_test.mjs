// The real MCP client (@modelcontextprotocol/sdk, from the committed lockfile) against Tessary's two MCP servers:
// `tessary mcp` over stdio, spawned with the SDK's default environment plus the test's runtime folder, and the
// HTTP server of a test host that forwards to a real agent server. Each gets a fresh copy of the one-clip project.
// Usage: node mcp_sdk_test.mjs <modules folder> <mcp_sdk_host> <tessary> <project template> <edit core>
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { connect as connectSocket } from "node:net";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { test } from "node:test";

const [modules, hostProgram, tessary, template, core] = process.argv.slice(2);
if (!existsSync(join(modules, "node_modules", "@modelcontextprotocol", "sdk"))) {
    console.log(`skipped: no MCP client in ${modules} (scripts/install-deps puts it there)`);
    process.exit(77);
}
const sdk = createRequire(join(modules, "package.json"));
const { Client } = sdk("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport, getDefaultEnvironment } = sdk("@modelcontextprotocol/sdk/client/stdio.js");
const { StreamableHTTPClientTransport } = sdk("@modelcontextprotocol/sdk/client/streamableHttp.js");

const kTools = ["inspect", "view", "edit", "check", "apply", "preview", "library", "search", "export"];

// A test host serving a fresh project; its runtime folder is owner-only, as the login manager makes it.
async function startHost() {
    const folder = mkdtempSync(join(tmpdir(), "tessary-mcp-sdk-"));
    const runtime = join(folder, "runtime");
    mkdirSync(runtime, { mode: 0o700 });
    const host = spawn(hostProgram, [template, folder, core], {
        // The MCP server runs view and edit on the edit core in this process, as the application does.
        env: { ...process.env, XDG_RUNTIME_DIR: runtime, TESSARY_CORE_LIBRARY: core },
        stdio: ["pipe", "pipe", "inherit"],
    });
    const ended = new Promise((resolve) => host.on("exit", resolve));
    const [line] = await Promise.race([
        createInterface({ input: host.stdout })[Symbol.asyncIterator]().next().then((next) => [next.value]),
        ended.then((status) => {
            throw new Error(`the test host ended with ${status} before listening`);
        }),
    ]);
    const ready = JSON.parse(line);
    return {
        ...ready,
        runtime,
        async stop() {
            host.stdin.end();
            assert.equal(await ended, 0);
            rmSync(folder, { recursive: true, force: true });
        },
    };
}

// Connects the client through the transport, keeping every message the server sent.
async function connect(transport) {
    const received = [];
    const start = transport.start.bind(transport);
    transport.start = async () => {
        const deliver = transport.onmessage;
        transport.onmessage = (message, extra) => {
            received.push(message);
            deliver(message, extra);
        };
        return start();
    };
    const client = new Client({ name: "tessary-sdk-test", version: "1.0.0" });
    await client.connect(transport);
    return { client, received };
}

const textOf = (result) => result.content[0].text;
const projectFile = (project) => readFileSync(join(project, "project.json"), "utf8");

// What must hold over either transport: the protocol version, the nine tools in order, view then edit deleting a
// word as one step, a dry run that changes nothing, and an unknown argument as an error result.
async function exercise(client, received, project) {
    const initialized = received.find((message) => message.id !== undefined && message.result?.protocolVersion);
    assert.equal(initialized.result.protocolVersion, "2025-11-25");

    const { tools } = await client.listTools();
    assert.deepEqual(
        tools.map((tool) => tool.name),
        kTools,
    );

    const viewed = await client.callTool({ name: "view", arguments: {} });
    assert.equal(viewed.isError, false);
    const source = textOf(viewed).replace("Hello ", "");
    assert.notEqual(source, textOf(viewed));
    const before = projectFile(project);

    const dry = await client.callTool({ name: "edit", arguments: { source, dryRun: true } });
    assert.equal(dry.isError, false, textOf(dry));
    assert.equal(projectFile(project), before);

    const unknown = await client.callTool({ name: "edit", arguments: { source, force: true } });
    assert.equal(unknown.isError, true);
    assert.equal(projectFile(project), before);

    const edited = await client.callTool({ name: "edit", arguments: { source } });
    assert.equal(edited.isError, false, textOf(edited));
    assert.match(textOf(edited), /"changed":true/);
    const saved = JSON.parse(projectFile(project));
    assert.equal(saved.revision, 4, "one step");
    assert.equal(saved.main[0].omissions.length, 1, "the word is cut");
    assert.match(textOf(await client.callTool({ name: "view", arguments: {} })), /~~Hello~~/);
}

// A fresh host, a client connected through the transport made for it, the checks, then everything closed.
async function overTransport(makeTransport) {
    const host = await startHost();
    try {
        const { client, received } = await connect(makeTransport(host));
        try {
            await exercise(client, received, host.project);
        } finally {
            await client.close();
        }
    } finally {
        await host.stop();
    }
}

test("tessary mcp over standard input and output", () =>
    overTransport(
        (host) =>
            new StdioClientTransport({
                command: tessary,
                args: ["--project", host.project, "mcp"],
                env: { ...getDefaultEnvironment(), XDG_RUNTIME_DIR: host.runtime },
                stderr: "inherit",
            }),
    ));

test("the MCP server over HTTP", () =>
    overTransport(
        (host) =>
            new StreamableHTTPClientTransport(new URL(host.url), {
                requestInit: { headers: { Authorization: `Bearer ${host.token}` } },
            }),
    ));

// An agent's tool calls sent all at once over stdio, far more than the endpoint serves at a time: each is answered.
test("200 tool calls at once over standard input and output", async () => {
    const host = await startHost();
    try {
        const { client } = await connect(
            new StdioClientTransport({
                command: tessary,
                args: ["--project", host.project, "mcp"],
                env: { ...getDefaultEnvironment(), XDG_RUNTIME_DIR: host.runtime },
                stderr: "inherit",
            }),
        );
        try {
            const results = await Promise.all(
                Array.from({ length: 200 }, () => client.callTool({ name: "inspect", arguments: {} })),
            );
            assert.equal(results.filter((result) => result.isError !== false).length, 0);
        } finally {
            await client.close();
        }
    } finally {
        await host.stop();
    }
});

// A local program without the token holds 100 connections open on the HTTP server's port (half of them with half
// a head sent); the SDK's pings with the token all succeed meanwhile.
test("pings over HTTP beside 100 connections without the token", async () => {
    const host = await startHost();
    const port = new URL(host.url).port;
    const held = await Promise.all(
        Array.from(
            { length: 100 },
            (_, index) =>
                new Promise((resolve, reject) => {
                    const socket = connectSocket({ host: "127.0.0.1", port }, () => {
                        if (index % 2 === 1) socket.write(`POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`);
                        resolve(socket);
                    });
                    socket.on("error", reject);
                }),
        ),
    );
    try {
        const { client } = await connect(
            new StreamableHTTPClientTransport(new URL(host.url), {
                requestInit: { headers: { Authorization: `Bearer ${host.token}` } },
            }),
        );
        try {
            for (let ping = 0; ping < 70; ping += 1) assert.deepEqual(await client.ping(), {});
        } finally {
            await client.close();
        }
    } finally {
        for (const socket of held) socket.destroy();
        await host.stop();
    }
});
