// SPDX-License-Identifier: Apache-2.0

package soong

// The sources CMakeLists.txt builds the command, the fuzzers and the in-process tests from (the
// tests in tests/CMakeLists.txt), for the device build to be compared with: the sources are
// listed in both builds, and the lists must not drift.

import (
	"fmt"
	"regexp"
	"sort"
	"strings"
)

type cmakeSources struct {
	product []string            // add_library(sku_product ...): the product code but main
	binary  []string            // the product, and add_executable(zel_init_sku ...)
	fuzzers map[string][]string // by target name ("reader_fuzzer"): its sources, product included
	tests   []string            // add_executable(zel_init_sku_tests ...) and what it links
}

var cmakeComment = regexp.MustCompile(`#[^\n]*`)

// cmakeArguments gives the words of the first `command(FIRST ...)` in text, FIRST left out.
func cmakeArguments(text, command, first string) ([]string, error) {
	call := regexp.MustCompile(command + `\(\s*` + regexp.QuoteMeta(first) + `\s+([^)]*)\)`)
	found := call.FindStringSubmatch(text)
	if found == nil {
		return nil, fmt.Errorf("CMakeLists.txt has no %s(%s ...)", command, first)
	}
	return strings.Fields(found[1]), nil
}

// withProduct is sources, and the product's when links holds sku_product.
func (c *cmakeSources) withProduct(sources, links []string) []string {
	sources = append([]string{}, sources...)
	for _, library := range links {
		if library == "sku_product" {
			sources = append(sources, c.product...)
		}
	}
	return sources
}

// readCMakeSources reads the top CMakeLists.txt and tests/CMakeLists.txt, whose sources are
// named from the tests folder.
func readCMakeSources(text, testsText string) (*cmakeSources, error) {
	text = cmakeComment.ReplaceAllString(text, "")
	testsText = cmakeComment.ReplaceAllString(testsText, "")
	var sources cmakeSources
	words, err := cmakeArguments(text, "add_library", "sku_product")
	if err != nil {
		return nil, err
	}
	for _, word := range words {
		if word != "STATIC" && word != "OBJECT" {
			sources.product = append(sources.product, word)
		}
	}
	main, err := cmakeArguments(text, "add_executable", "zel_init_sku")
	if err != nil {
		return nil, err
	}
	sources.binary = append(append([]string{}, sources.product...), main...)

	// foreach(fuzzer NAME...) add_executable(${fuzzer}_fuzzer SOURCE...), each linked with the
	// product.
	names, err := cmakeArguments(text, "foreach", "fuzzer")
	if err != nil {
		return nil, err
	}
	template, err := cmakeArguments(text, "add_executable", "${fuzzer}_fuzzer")
	if err != nil {
		return nil, err
	}
	links, err := cmakeArguments(text, "target_link_libraries", "${fuzzer}_fuzzer")
	if err != nil {
		return nil, err
	}
	sources.fuzzers = map[string][]string{}
	for _, name := range names {
		var fuzzer []string
		for _, word := range template {
			fuzzer = append(fuzzer, strings.ReplaceAll(word, "${fuzzer}", name))
		}
		sources.fuzzers[name+"_fuzzer"] = sources.withProduct(fuzzer, links)
	}

	tests, err := cmakeArguments(testsText, "add_executable", testModule)
	if err != nil {
		return nil, fmt.Errorf("tests/%v", err)
	}
	links, err = cmakeArguments(testsText, "target_link_libraries", testModule)
	if err != nil {
		return nil, fmt.Errorf("tests/%v", err)
	}
	for i, test := range tests {
		tests[i] = "tests/" + test
	}
	sources.tests = sources.withProduct(tests, links)
	return &sources, nil
}

// minus is what `a` holds and `b` does not, sorted.
func minus(a, b []string) []string {
	in := map[string]bool{}
	for _, s := range b {
		in[s] = true
	}
	var only []string
	for _, s := range a {
		if !in[s] {
			only = append(only, s)
		}
	}
	sort.Strings(only)
	return only
}

// compareSources names what is in one list only.
func compareSources(module string, bp, cmake []string) []string {
	var problems []string
	if only := minus(bp, cmake); len(only) > 0 {
		problems = append(problems, fmt.Sprintf("%s: in Android.bp only: %s", module,
			strings.Join(only, " ")))
	}
	if only := minus(cmake, bp); len(only) > 0 {
		problems = append(problems, fmt.Sprintf("%s: in CMakeLists.txt only: %s", module,
			strings.Join(only, " ")))
	}
	return problems
}
