// SPDX-License-Identifier: Apache-2.0

// Loads the project's Android.bp through Soong's real module types, the way Soong's own cc
// tests load theirs, and checks what a device build would make of it: every property known and
// well typed, every dependency resolved, one partition, where the binary is installed, the
// platform's shared C++ runtime; the fuzzers as the platform's fuzzing infrastructure builds
// them; the in-process tests as a cc_test for the device and the host, and the TEST_MAPPING that
// runs them; the package's license; and that the device build compiles exactly the sources
// CMakeLists.txt builds.
//
// Run in GOPATH mode against Debian's Soong and Blueprint, from the repository's folder (-bp takes
// another Android.bp, with the CMakeLists.txt, tests/CMakeLists.txt and TEST_MAPPING beside it; a
// relative path is taken from tools/soong, where go test runs):
//
//	GO111MODULE=off GOPATH=/usr/share/gocode go test ./tools/soong
package soong

import (
	"encoding/json"
	"flag"
	"fmt"
	"io/ioutil"
	"os"
	"path/filepath"
	"regexp"
	"sort"
	"strings"
	"testing"

	"github.com/google/blueprint"

	"android/soong/android"
	"android/soong/cc"
)

var (
	bpPath      = flag.String("bp", "../../Android.bp", "the Android.bp to load")
	cmakePath   = flag.String("cmake", "", "the CMakeLists.txt it must agree with (default: beside it)")
	installed   = flag.String("installed", "", "write the binary's install path here")
	hostSources = flag.String("host-sources", "",
		"write the sources the test module's host variant compiles here, one a line")
)

const (
	moduleName    = "zel_init_sku"
	variant       = "android_arm64_armv8-a"
	fuzzerVariant = "android_arm64_armv8-a_fuzzer"
	fuzzerPrefix  = "zel_init_sku_"                // a fuzzer's module: the prefix and CMake's target name
	fakePlatform  = "tests/unit/fake_platform.cpp" // the platform's services, kept in the process
	devicePaths   = "store/device_paths.cpp"       // the store's paths on a device
	testPaths     = "tests/unit/test_paths.cpp"    // the store's paths under a test's own folder
	testModule    = "zel_init_sku_tests"           // the cc_test, and CMake's target of the same sources
	hostVariant   = "linux_glibc_x86_64"           // the host Soong's test configuration builds for
)

var buildDir string

func TestMain(m *testing.M) {
	flag.Parse()
	if *cmakePath == "" {
		*cmakePath = filepath.Join(filepath.Dir(*bpPath), "CMakeLists.txt")
	}
	var err error
	buildDir, err = ioutil.TempDir("", "sku_soong")
	if err != nil {
		panic(err)
	}
	status := m.Run()
	os.RemoveAll(buildDir)
	os.Exit(status)
}

// checkout is the folder of the Android.bp: its files are the source tree Soong sees.
func checkout() string { return filepath.Dir(*bpPath) }

// checkoutFiles holds the checkout's regular files, for paths and globs (a fuzzer's corpus, the
// license's text) to resolve as in a platform tree; the Android.bp comes from the test itself.
// What git ignores is left out: build output, and the sandboxed devices (which may hold FIFOs).
func checkoutFiles(t *testing.T) map[string][]byte {
	t.Helper()
	files := map[string][]byte{}
	err := filepath.Walk(checkout(), func(path string, info os.FileInfo, err error) error {
		if err != nil {
			return err
		}
		name := info.Name()
		if info.IsDir() && path != checkout() &&
			(strings.HasPrefix(name, ".") || name == "build" || name == "dev" || name == "device") {
			return filepath.SkipDir
		}
		if !info.Mode().IsRegular() || name == "Android.bp" || name == "Blueprints" {
			return nil
		}
		relative, _ := filepath.Rel(checkout(), path)
		content, err := ioutil.ReadFile(path)
		files[relative] = content
		return err
	})
	if err != nil {
		t.Fatal(err)
	}
	return files
}

// load parses bp as the only Android.bp of a source tree that holds the checkout's files and the
// platform's modules, and prepares the build actions. It returns the context, its configuration
// and every error Soong reported.
func load(t *testing.T, bp string) (*android.TestContext, android.Config, []error) {
	t.Helper()
	config := cc.TestConfig(buildDir, android.Android, nil, bp+platformModules, checkoutFiles(t))
	config.TestProductVariables.DeviceVndkVersion = stringPtr("current")
	config.TestProductVariables.Platform_vndk_version = stringPtr("VER")
	ctx := cc.CreateTestContext()
	registerLicenseModuleTypes(ctx)
	ctx.Register(config)
	if _, errs := ctx.ParseFileList(".", []string{"Android.bp"}); len(errs) > 0 {
		return ctx, config, errs
	}
	_, errs := ctx.PrepareBuildActions(config)
	return ctx, config, errs
}

func stringPtr(s string) *string { return &s }

func readFile(t *testing.T, path string) string {
	t.Helper()
	content, err := ioutil.ReadFile(path)
	if err != nil {
		t.Fatalf("cannot read %s: %v", path, err)
	}
	return string(content)
}

// projectFiles are the files the checks read, by their names in the checkout: the Android.bp,
// the CMake files it must agree with, and the TEST_MAPPING.
func projectFiles(t *testing.T) map[string]string {
	t.Helper()
	cmakeFolder := filepath.Dir(*cmakePath)
	return map[string]string{
		"Android.bp":           readFile(t, *bpPath),
		"CMakeLists.txt":       readFile(t, *cmakePath),
		"tests/CMakeLists.txt": readFile(t, filepath.Join(cmakeFolder, "tests", "CMakeLists.txt")),
		"TEST_MAPPING":         readFile(t, filepath.Join(checkout(), "TEST_MAPPING")),
	}
}

// installPath is where the build installs the binary, relative to the product's output
// folder: "system_ext/bin/zel_init_sku".
func installPath(t *testing.T, ctx *android.TestContext) string {
	t.Helper()
	marker := "/target/product/test_device/"
	for _, output := range ctx.ModuleForTests(moduleName, variant).AllOutputs() {
		if i := strings.Index(output, marker); i >= 0 {
			return output[i+len(marker):]
		}
	}
	t.Fatalf("%s has no install rule", moduleName)
	return ""
}

// modulesOfType finds the modules of one type, by name, each in its first variant.
func modulesOfType(ctx *android.TestContext, moduleType string) map[string]android.Module {
	found := map[string]android.Module{}
	ctx.VisitAllModules(func(m blueprint.Module) {
		if _, seen := found[ctx.ModuleName(m)]; !seen && ctx.ModuleType(m) == moduleType {
			found[ctx.ModuleName(m)] = m.(android.Module)
		}
	})
	return found
}

// inputs are the files that the module's rules whose name ends in `rule` read: what it compiles
// ("cc.cc"), the seeds it copies into its corpus ("copy_corpus").
func inputs(module android.Module, rule string) []string {
	var found []string
	for _, params := range module.BuildParamsForTests() {
		if params.Rule == nil || !strings.HasSuffix(params.Rule.String(), rule) {
			continue
		}
		paths := append(android.Paths{params.Input}, params.Inputs...)
		for _, input := range append(paths, params.Implicits...) {
			if input != nil {
				found = append(found, input.String())
			}
		}
	}
	sort.Strings(found)
	return found
}

func dependencies(ctx *android.TestContext, module android.Module) map[string]bool {
	names := map[string]bool{}
	ctx.VisitDirectDeps(module, func(dep blueprint.Module) { names[ctx.ModuleName(dep)] = true })
	return names
}

// missingFiles names the paths that are not in the checkout.
func missingFiles(paths []string) []string {
	var problems []string
	for _, path := range paths {
		if _, err := os.Stat(filepath.Join(checkout(), path)); err != nil {
			problems = append(problems, fmt.Sprintf("%s: no such file in the checkout", path))
		}
	}
	return problems
}

// checkBinary: the command compiles CMake's product sources and main, and links the platform's
// libraries and its shared C++ runtime. libcutils links libbase, which links libc++.so, so the
// process loads the shared runtime whatever the binary says: a static one would be a second,
// private copy beside it.
func checkBinary(ctx *android.TestContext, cmake *cmakeSources) []string {
	binary := ctx.ModuleForTests(moduleName, variant).Module()
	sources := inputs(binary, "cc.cc")
	problems := compareSources(moduleName, sources, cmake.binary)
	problems = append(problems, missingFiles(sources)...)
	deps := dependencies(ctx, binary)
	for _, library := range []string{"libcutils", "liblog", "libbase", "libc++"} {
		if !deps[library] {
			problems = append(problems, fmt.Sprintf("%s does not use %s", moduleName, library))
		}
	}
	if deps["libc++_static"] {
		problems = append(problems, fmt.Sprintf("%s links libc++_static: a second, private C++ "+
			"runtime in a process that already loads libc++.so through libcutils", moduleName))
	}
	return append(problems, storePaths(moduleName, sources, devicePaths)...)
}

// keptInProcess: a module that must never reach a device's own property service or log (a
// fuzzer, the in-process tests) compiles fakePlatform in place of libcutils and liblog, whose
// headers alone it uses.
func keptInProcess(name string, sources []string, deps map[string]bool) []string {
	var problems []string
	for _, library := range []string{"libcutils", "liblog"} {
		if deps[library] {
			problems = append(problems, fmt.Sprintf("%s links %s: the platform's services, "+
				"where %s stands in for them", name, library, fakePlatform))
		}
	}
	for _, headers := range []string{"libcutils_headers", "liblog_headers", "libbase"} {
		if !deps[headers] {
			problems = append(problems, fmt.Sprintf("%s does not use %s", name, headers))
		}
	}
	if !contains(sources, fakePlatform) {
		problems = append(problems, fmt.Sprintf("%s does not compile %s", name, fakePlatform))
	}
	return problems
}

// storePaths: the module is built with the store's paths it must have, `want`, and not the
// other ones: only the in-process tests may put the store anywhere but the device's paths.
func storePaths(name string, sources []string, want string) []string {
	var problems []string
	for _, paths := range []string{devicePaths, testPaths} {
		if contains(sources, paths) != (paths == want) {
			problems = append(problems, fmt.Sprintf("%s: the store's paths: %s, not %s", name,
				want, paths))
		}
	}
	return problems
}

// checkFuzzers: a cc_fuzz module for each fuzzer CMake builds, compiling what CMake compiles for
// it, with the platform's services kept in the process, the device's store paths, and its seed
// corpus.
func checkFuzzers(ctx *android.TestContext, cmake *cmakeSources) []string {
	var problems []string
	fuzzers := modulesOfType(ctx, "cc_fuzz")
	for target, cmakeSources := range cmake.fuzzers {
		name := fuzzerPrefix + target
		if _, ok := fuzzers[name]; !ok {
			problems = append(problems, fmt.Sprintf("no cc_fuzz %s for CMake's %s", name, target))
			continue
		}
		delete(fuzzers, name)
		fuzzer := ctx.ModuleForTests(name, fuzzerVariant).Module()
		sources := inputs(fuzzer, "cc.cc")
		problems = append(problems, compareSources(name, sources, cmakeSources)...)
		problems = append(problems, missingFiles(sources)...)
		problems = append(problems, keptInProcess(name, sources, dependencies(ctx, fuzzer))...)
		problems = append(problems, storePaths(name, sources, devicePaths)...)
		seeds, _ := filepath.Glob(filepath.Join(checkout(), "tests/fuzz/corpus",
			strings.TrimSuffix(target, "_fuzzer"), "*"))
		corpus := inputs(fuzzer, "copy_corpus")
		for i, seed := range seeds {
			seeds[i], _ = filepath.Rel(checkout(), seed)
		}
		if len(corpus) == 0 || len(minus(seeds, corpus)) > 0 || len(minus(corpus, seeds)) > 0 {
			problems = append(problems, fmt.Sprintf("%s's corpus is %v, its seeds %v", name,
				corpus, seeds))
		}
	}
	for name := range fuzzers {
		problems = append(problems, fmt.Sprintf("cc_fuzz %s: CMake builds no such fuzzer", name))
	}
	return problems
}

// checkTests: the in-process tests are a cc_test, Soong's own module type for the platform's
// runner, built for the host as well as the device (atest --host, TEST_MAPPING's host entry), in
// general-tests (where the platform's test-mapping guidance puts a GTest module that TEST_MAPPING
// names and that needs no particular device), compiling what CMake compiles for its
// zel_init_sku_tests: the store under a folder of each test's, and the platform's services kept
// in the process, so that on a device it touches neither the real store nor the properties.
func checkTests(t *testing.T, ctx *android.TestContext, config android.Config,
	cmake *cmakeSources) []string {
	if _, ok := modulesOfType(ctx, "cc_test")[testModule]; !ok {
		return []string{fmt.Sprintf("no cc_test %s for CMake's %s", testModule, testModule)}
	}
	var problems []string
	if !hasVariant(ctx, testModule, hostVariant) {
		problems = append(problems, fmt.Sprintf("%s has no host variant: it is not host_supported",
			testModule))
	}
	test := ctx.ModuleForTests(testModule, variant).Module()
	sources := inputs(test, "cc.cc")
	problems = append(problems, compareSources(testModule, sources, cmake.tests)...)
	problems = append(problems, missingFiles(sources)...)
	problems = append(problems, keptInProcess(testModule, sources, dependencies(ctx, test))...)
	problems = append(problems, storePaths(testModule, sources, testPaths)...)
	// What the build hands to make, which puts the test in its suites.
	entries := android.AndroidMkEntriesForTest(t, config, "", test)
	suites := entries[0].EntryMap["LOCAL_COMPATIBILITY_SUITE"]
	if !contains(suites, "general-tests") {
		problems = append(problems, fmt.Sprintf("%s is not in general-tests: its suites are %v",
			testModule, suites))
	}
	return problems
}

func hasVariant(ctx *android.TestContext, module, variant string) bool {
	return contains(ctx.ModuleVariantsForTests(module), variant)
}

func contains(list []string, s string) bool {
	for _, item := range list {
		if item == s {
			return true
		}
	}
	return false
}

// testMapping is a TEST_MAPPING: its groups ("presubmit", "postsubmit", ...), each a list of the
// tests it runs; "imports" lists other folders' mappings, by path.
type testMapping map[string][]struct {
	Name string `json:"name"`
	Host bool   `json:"host"`
	Path string `json:"path"`
}

// checkTestMapping: the TEST_MAPPING is JSON, names only test modules of the Android.bp, and
// runs zel_init_sku_tests on a device in presubmit.
func checkTestMapping(ctx *android.TestContext, text string) []string {
	var mapping testMapping
	if err := json.Unmarshal([]byte(text), &mapping); err != nil {
		return []string{fmt.Sprintf("TEST_MAPPING is not JSON: %v", err)}
	}
	var problems []string
	tests := modulesOfType(ctx, "cc_test")
	presubmit := false
	for group, entries := range mapping {
		if group == "imports" {
			continue
		}
		for _, entry := range entries {
			if _, ok := tests[entry.Name]; !ok {
				problems = append(problems, fmt.Sprintf("TEST_MAPPING's %s names %q, which is "+
					"no test module of the Android.bp", group, entry.Name))
				continue
			}
			if group == "presubmit" && entry.Name == testModule && !entry.Host {
				presubmit = true
			}
		}
	}
	if !presubmit {
		problems = append(problems, fmt.Sprintf("TEST_MAPPING's presubmit does not run %s on a "+
			"device", testModule))
	}
	return problems
}

// checkLicense: the package's default license is declared, of a kind the platform declares
// (the module types see to that), and its text is in the checkout.
func checkLicense(ctx *android.TestContext) []string {
	var problems []string
	pkg, ok := modulesOfType(ctx, "package")["//."].(*packageModule)
	if !ok || len(pkg.properties.Default_applicable_licenses) == 0 {
		problems = append(problems, "no package with default_applicable_licenses")
	}
	licenses := modulesOfType(ctx, "license")
	if len(licenses) == 0 {
		problems = append(problems, "no license module")
	}
	for name, module := range licenses {
		text := module.(*license).text
		if len(text) == 0 {
			problems = append(problems, fmt.Sprintf("license %s has no license_text", name))
		}
		problems = append(problems, missingFiles(text.Strings())...)
	}
	return problems
}

// check loads the Android.bp of files and runs every check on it, against the CMake sources and
// the TEST_MAPPING of files.
func check(t *testing.T, files map[string]string) (*android.TestContext, []string) {
	t.Helper()
	ctx, config, errs := load(t, files["Android.bp"])
	android.FailIfErrored(t, errs)
	cmake, err := readCMakeSources(files["CMakeLists.txt"], files["tests/CMakeLists.txt"])
	if err != nil {
		t.Fatal(err)
	}
	problems := checkBinary(ctx, cmake)
	problems = append(problems, checkFuzzers(ctx, cmake)...)
	problems = append(problems, checkTests(t, ctx, config, cmake)...)
	problems = append(problems, checkTestMapping(ctx, files["TEST_MAPPING"])...)
	return ctx, append(problems, checkLicense(ctx)...)
}

func TestAndroidBpLoads(t *testing.T) {
	ctx, problems := check(t, projectFiles(t))
	for _, problem := range problems {
		t.Error(problem)
	}

	path := installPath(t, ctx)
	if path != "system_ext/bin/zel_init_sku" {
		t.Errorf("installed at %s, want system_ext/bin/zel_init_sku", path)
	}
	module := ctx.ModuleForTests(moduleName, variant).Module().(*cc.Module)
	if !module.SystemExtSpecific() || module.SocSpecific() || module.ProductSpecific() {
		t.Errorf("%s is not a system_ext module", moduleName)
	}
	rc := module.InitRc()
	if len(rc) != 1 || filepath.Base(rc[0].String()) != "zel_init_sku.rc" {
		t.Errorf("init_rc is %v, want zel_init_sku.rc", rc)
	}
	t.Logf("install partition: %s (/%s)", strings.SplitN(path, "/", 2)[0], path)
	if *installed != "" {
		if err := ioutil.WriteFile(*installed, []byte("/"+path+"\n"), 0644); err != nil {
			t.Fatal(err)
		}
	}

	// What the host variant compiles, as Soong lists it: the platform's host toolchain builds it
	// against a glibc 2.17 sysroot, which tools/check-platform checks these sources against.
	host := inputs(ctx.ModuleForTests(testModule, hostVariant).Module(), "cc.cc")
	if len(host) == 0 {
		t.Errorf("the host variant of %s compiles nothing", testModule)
	}
	t.Logf("%s's host variant compiles %s", testModule, strings.Join(host, " "))
	if *hostSources != "" {
		text := strings.Join(host, "\n") + "\n"
		if err := ioutil.WriteFile(*hostSources, []byte(text), 0644); err != nil {
			t.Fatal(err)
		}
	}
}

// Broken copies of the Android.bp must fail to load: the checks above are only worth having if
// Soong really refuses what a device build would refuse.
func TestBrokenCopiesFail(t *testing.T) {
	good := readFile(t, *bpPath)
	cases := []struct {
		name, old, new, wantError string
	}{
		{"unknown property", "local_include_dirs:", "local_include_dir:",
			`unrecognized property "local_include_dir"`},
		{"wrong value", `system_ext_specific: true,`,
			"system_ext_specific: true,\n    stl: \"libc++_statc\",",
			`stl: "libc++_statc" is not a supported STL`},
		{"value of the wrong type", `system_ext_specific: true`, `system_ext_specific: "yes"`,
			`can't assign string value to bool property`},
		{"missing dependency", `"liblog",`, `"liblog", "libsku_missing",`,
			`depends on undefined module "libsku_missing"`},
		{"partition clash", `system_ext_specific: true,`, "system_ext_specific: true,\n    vendor: true,",
			`cannot be specific to SoC or device and system_ext`},
		{"license kind the platform does not declare", `"SPDX-license-identifier-Apache-2.0"`,
			`"SPDX-license-identifier-Apache"`,
			`depends on undefined module "SPDX-license-identifier-Apache"`},
		{"default license not declared", `default_applicable_licenses: ["zel_init_sku_license"]`,
			`default_applicable_licenses: ["zel_init_sku_licence"]`,
			`depends on undefined module "zel_init_sku_licence"`},
		{"default license that is no license", `default_applicable_licenses: ["zel_init_sku_license"]`,
			`default_applicable_licenses: ["zel_init_sku_defaults"]`,
			`"zel_init_sku_defaults" is not a license`},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			if !strings.Contains(good, c.old) {
				t.Fatalf("the Android.bp no longer holds %q", c.old)
			}
			_, _, errs := load(t, strings.Replace(good, c.old, c.new, 1))
			if len(errs) == 0 {
				t.Fatalf("Soong accepted the broken copy")
			}
			android.FailIfNoMatchingErrors(t, regexp.QuoteMeta(c.wantError), errs)
			t.Logf("refused: %v", errs[0])
		})
	}
}

// Copies that Soong loads but that drift from CMake, lose a fuzzer's in-process platform, its
// corpus, the test module's host build, suite, in-process platform or store paths, the command's
// store paths, or the license's text, or whose TEST_MAPPING is wrong,
// must fail the checks.
func TestDriftIsFound(t *testing.T) {
	good := projectFiles(t)
	cases := []struct {
		name, file, old, new, wantProblem string
	}{
		{"a source in Android.bp only", "Android.bp", `"store/writer.cpp",`,
			`"store/writer.cpp", "store/extra.cpp",`,
			"zel_init_sku: in Android.bp only: store/extra.cpp"},
		{"a source in CMakeLists.txt only", "CMakeLists.txt", "store/writer.cpp\n",
			"store/writer.cpp\n    store/extra.cpp\n",
			"zel_init_sku: in CMakeLists.txt only: store/extra.cpp"},
		{"a fuzzer without the platform kept in the process", "Android.bp",
			"\"tests/unit/fake_platform.cpp\",\n        \"tests/fuzz/reader_fuzzer.cpp\",",
			"\"tests/fuzz/reader_fuzzer.cpp\",",
			"zel_init_sku_reader_fuzzer does not compile tests/unit/fake_platform.cpp"},
		{"a fuzzer linking the platform's services", "Android.bp",
			`corpus: ["tests/fuzz/corpus/reader/*"],`,
			`corpus: ["tests/fuzz/corpus/reader/*"], shared_libs: ["liblog"],`,
			"zel_init_sku_reader_fuzzer links liblog"},
		{"a fuzzer CMake builds and Android.bp does not", "CMakeLists.txt",
			"foreach(fuzzer reader command_line)", "foreach(fuzzer reader command_line publish)",
			"no cc_fuzz zel_init_sku_publish_fuzzer"},
		{"a fuzzer without its corpus", "Android.bp", `corpus: ["tests/fuzz/corpus/reader/*"],`,
			"", "zel_init_sku_reader_fuzzer's corpus is []"},
		{"a static C++ runtime", "Android.bp", `system_ext_specific: true,`,
			"system_ext_specific: true,\n    stl: \"libc++_static\",",
			"zel_init_sku links libc++_static: a second, private C++ runtime"},
		{"a test module built for the device only", "Android.bp", "    host_supported: true,\n",
			"", "zel_init_sku_tests has no host variant"},
		{"a test module without a suite", "Android.bp", `test_suites: ["general-tests"],`, "",
			"zel_init_sku_tests is not in general-tests"},
		{"a test module in device-tests alone", "Android.bp", `test_suites: ["general-tests"],`,
			`test_suites: ["device-tests"],`, "zel_init_sku_tests is not in general-tests"},
		{"a test module without the platform kept in the process", "Android.bp",
			"\"tests/unit/arguments_test.cpp\",\n        \"tests/unit/fake_platform.cpp\",",
			"\"tests/unit/arguments_test.cpp\",",
			"zel_init_sku_tests does not compile tests/unit/fake_platform.cpp"},
		{"a test module that reaches a device's properties", "Android.bp",
			"        \"tests/unit/test_paths.cpp\",\n    ],\n",
			"        \"tests/unit/test_paths.cpp\",\n    ],\n    shared_libs: [\"libcutils\"],\n",
			"zel_init_sku_tests links libcutils"},
		{"a test module on the device's store", "Android.bp", `"tests/unit/test_paths.cpp",`,
			`"store/device_paths.cpp",`,
			"zel_init_sku_tests: the store's paths: tests/unit/test_paths.cpp, not store/device_paths.cpp"},
		{"the command on a test's paths", "Android.bp", `"store/device_paths.cpp",`,
			`"tests/unit/test_paths.cpp",`,
			"zel_init_sku: the store's paths: store/device_paths.cpp, not tests/unit/test_paths.cpp"},
		{"a test module that is no cc_test", "Android.bp", "cc_test {", "cc_defaults {",
			"no cc_test zel_init_sku_tests"},
		{"a test source in Android.bp only", "Android.bp", `"tests/unit/reader_test.cpp",`,
			`"tests/unit/reader_test.cpp", "tests/unit/extra_test.cpp",`,
			"zel_init_sku_tests: in Android.bp only: tests/unit/extra_test.cpp"},
		{"a test source in CMakeLists.txt only", "tests/CMakeLists.txt", "    unit/test_paths.cpp\n)",
			"    unit/test_paths.cpp\n    unit/extra_test.cpp\n)",
			"zel_init_sku_tests: in CMakeLists.txt only: tests/unit/extra_test.cpp"},
		{"TEST_MAPPING naming a module that does not exist", "TEST_MAPPING",
			`"name": "zel_init_sku_tests"`, `"name": "zel_init_sku_test"`,
			`TEST_MAPPING's presubmit names "zel_init_sku_test", which is no test module`},
		{"TEST_MAPPING that is not JSON", "TEST_MAPPING", `"host": true`, `"host": true,`,
			"TEST_MAPPING is not JSON"},
		{"TEST_MAPPING without a presubmit", "TEST_MAPPING", `"presubmit"`, `"postsubmit"`,
			"TEST_MAPPING's presubmit does not run zel_init_sku_tests on a device"},
		{"a license text not in the checkout", "Android.bp", `license_text: ["LICENSE"]`,
			`license_text: ["LICENCE"]`, "LICENCE: no such file in the checkout"},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			files := map[string]string{}
			for name, text := range good {
				files[name] = text
			}
			if !strings.Contains(files[c.file], c.old) {
				t.Fatalf("%s no longer holds %q", c.file, c.old)
			}
			files[c.file] = strings.Replace(files[c.file], c.old, c.new, 1)
			_, problems := check(t, files)
			for _, problem := range problems {
				if strings.Contains(problem, c.wantProblem) {
					t.Logf("refused: %s", problem)
					return
				}
			}
			t.Errorf("no problem found like %q; found %q", c.wantProblem, problems)
		})
	}
}
