import { vi } from "vitest";

// Every test runs the real component against the scripted native side.
vi.mock("../src/framework.js", () => import("./fake-framework.js"));
